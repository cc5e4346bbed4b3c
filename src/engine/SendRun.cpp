#include "SendRun.h"

#include "engine/Blanks.h"
#include "engine/Clock.h"
#include "engine/Prompter.h"
#include "engine/SendEmail.h"
#include "engine/ValidateData.h"
#include "logs/ActivityLog.h"
#include "logs/ErrorLog.h"
#include "sources/RecordSource.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// The error number of a failure that is not the source's or the component's (memory, say).
constexpr qint32 InternalError = 51;

// How far the walk may read ahead of the record that settles next (skipped records behind a
// message that is still on the wire); a bound on memory, not on speed.
constexpr size_t ReadAheadLimit = 64;

// How many messages may wait for a connection: enough that a connection going free finds the next
// one merged and ready, without waiting for the walk.
constexpr size_t WaitingLimit = 2;

// The delay is slept in slices, re-reading it after each one, so moving the slider acts at once.
constexpr std::chrono::milliseconds WaitSlice {100};

QString counterText(qint32 number, qint32 total)
{
    return QString::number(number) + QLatin1String(" of ") + QString::number(total) + QLatin1String(" Complete");
}

QDateTime roundedToSecond(const QDateTime& t)
{
    const int ms = t.time().msec();
    QDateTime whole = t.addMSecs(-ms);
    return ms >= 500 ? whole.addSecs(1) : whole;
}

// One record between the moment it is read and the moment it settles.
struct PendingRecord
{
    qint32 number = 0;
    QString address; // the address its row names
    QString status; // its panel-1 text
    bool skipped = false;
    QString skipDetail;
    // Read while records ahead of it were still unsettled: it has not begun until a connection
    // takes it, and a Stop seen before then drops it.
    bool readAhead = false;
    bool announced = false;

    // A message: its merge values, and whether the second connection may carry it (delay 0).
    MergeValues merge;
    bool anyLane = false;

    // Under the dispatch mutex, from here on.
    // Fixed when a connection takes it: the message and settings as they are at that moment.
    std::shared_ptr<const MailingProject> message;
    std::shared_ptr<const AppSettings> settings;
    int lane = -1; // the connection carrying it; -1 while it waits
    bool firstOnLane = false;
    // It reached no server over a connection given up on: it goes again, Stop or not.
    bool again = false;
    bool done = false;
    bool dropped = false; // a Stop was seen before it began: it is not handled at all
    RecordOutcome outcome;
};

// What the walk and its connections share, under one mutex: the messages waiting for a
// connection, taken strictly in record order, so a message never begins before one ahead of it.
struct Dispatch
{
    std::mutex mutex;
    std::condition_variable work; // a message waits, or the connections are to quit
    std::condition_variable settled; // a message was taken, has settled or was dropped
    std::deque<PendingRecord*> waiting;
    std::function<bool()> stopRequested;
    std::function<std::shared_ptr<const MailingProject>()> message; // called with the mutex held
    std::function<std::shared_ptr<const AppSettings>()> settings;
};

// One SMTP connection of the run: a mail component and the thread that sends through it, one
// message at a time. It takes the next waiting message itself as soon as it is free, so the walk
// never stands between two messages of a connection.
class Lane
{
public:
    Lane(int index, std::unique_ptr<MailComponent> mail, Dispatch& dispatch)
        : m_index(index)
        , m_mail(std::move(mail))
        , m_dispatch(dispatch)
        , m_thread([this] { loop(); })
    {
    }

    ~Lane() { shutDown(); }

    // With the dispatch mutex held.
    bool busy() const { return m_busy; }
    int delivered() const { return m_delivered; }

    // Finishes the message under way, then ends the component's run and releases it.
    void shutDown()
    {
        {
            std::lock_guard lock(m_dispatch.mutex);
            m_quit = true;
        }
        m_dispatch.work.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_mail) {
            m_mail->EndRun();
            m_mail.reset();
        }
    }

private:
    bool canTake() const
    {
        const std::deque<PendingRecord*>& waiting = m_dispatch.waiting;
        return !m_retired && !waiting.empty() && (m_index == 0 || waiting.front()->anyLane);
    }

    void loop()
    {
        Dispatch& d = m_dispatch;
        std::unique_lock lock(d.mutex);
        for (;;) {
            d.work.wait(lock, [this] { return m_quit || canTake(); });
            if (!canTake()) {
                return;
            }
            PendingRecord* record = d.waiting.front();
            d.waiting.pop_front();
            if (record->readAhead && !record->again && d.stopRequested()) {
                // The top of its pass, reached after a Stop: neither it nor anything read after
                // it is handled.
                record->dropped = true;
                record->done = true;
                for (PendingRecord* behind : d.waiting) {
                    behind->dropped = true;
                    behind->done = true;
                }
                d.waiting.clear();
                d.settled.notify_all();
                continue;
            }
            record->lane = m_index;
            record->firstOnLane = m_messages++ == 0;
            record->message = d.message();
            record->settings = d.settings();
            m_busy = true;
            d.settled.notify_all(); // room for the walk to hand over the next message
            lock.unlock();
            RecordOutcome outcome
                = SendEmail(*m_mail, *record->message, *record->settings, record->merge, record->number);
            lock.lock();
            m_busy = false;
            if (outcome.status == RecordStatus::Successful) {
                ++m_delivered;
            } else if (m_index > 0 && record->firstOnLane && outcome.status == RecordStatus::Failed
                       && outcome.mail == SendOutcome::Refused) {
                // An extra connection that cannot take its first message (a server that allows one
                // connection per client, say) is not used again; the message goes over the first
                // connection instead, ahead of every message still waiting.
                m_retired = true;
                record->lane = -1;
                record->again = true;
                d.waiting.push_front(record);
                d.work.notify_all();
                continue;
            }
            record->outcome = std::move(outcome);
            record->done = true;
            d.settled.notify_all();
        }
    }

    const int m_index;
    std::unique_ptr<MailComponent> m_mail;
    Dispatch& m_dispatch;
    bool m_busy = false;
    bool m_quit = false;
    bool m_retired = false;
    int m_delivered = 0;
    int m_messages = 0;
    std::thread m_thread; // last: started once everything it uses is in place
};

} // namespace

// The walk over the records of one run: ProcessRecords.
class SendRun::Walk
{
public:
    explicit Walk(SendRun& run);
    ~Walk();

    SendSummary go();

private:
    enum class Pump {
        Ready, // settle the records at the front that are done
        One, // wait until the front record has settled, then as Ready
        All, // wait until every record has settled
    };

    Result<void> walkRecords();
    Result<MergeValues> mergeValues(const QString& to);
    Result<Lane*> addLane();
    Result<void> handOver(PendingRecord& record);
    void pump(Pump mode);
    bool dropsAtFront() const;
    void settle(PendingRecord& record);
    void waitDelay();
    int currentDelay() const;
    std::shared_ptr<const MailingProject> messageSnapshot();

    SendRun& m_run;
    std::shared_ptr<const MailingProject> m_start;
    std::shared_ptr<const AppSettings> m_startSettings;
    std::array<QString, RoleCount> m_columns;
    QString m_fromOverride;
    std::unique_ptr<RecordSource> m_source;
    const int m_maxConnections;
    SendSummary m_summary;
    bool m_dropped = false;

    // What SendEmail is given: the latest message with its own row-writing turned off, since the
    // walk writes every row itself, in record order. Made once per snapshot, under the dispatch mutex.
    std::shared_ptr<const MailingProject> m_quietFor;
    std::shared_ptr<const MailingProject> m_quiet;

    // In this order: the connections stop before the records go away, and those before what
    // they share.
    Dispatch m_dispatch;
    std::deque<std::unique_ptr<PendingRecord>> m_queue; // every record read and not yet settled
    std::vector<std::unique_ptr<Lane>> m_lanes;
};

SendRun::Walk::Walk(SendRun& run)
    : m_run(run)
    , m_start(run.m_project->latest())
    , m_startSettings(run.m_settings->latest())
    , m_maxConnections(run.m_maxConnections.load())
{
    // The column names and the From override are fixed for the whole run.
    for (int i = 0; i < RoleCount; ++i) {
        m_columns[static_cast<size_t>(i)] = trimBlanks(m_start->fieldMap.columns[static_cast<size_t>(i)]);
    }
    m_fromOverride = trimBlanks(m_start->fromOverride);
    m_dispatch.stopRequested = [this] { return m_run.stopRequested(); };
    m_dispatch.message = [this] { return messageSnapshot(); };
    m_dispatch.settings = [this] { return m_run.m_settings->latest(); };
    m_lanes.reserve(2);
}

SendRun::Walk::~Walk()
{
    m_lanes.clear();
}

SendSummary SendRun::Walk::go()
{
    std::optional<Failure> failure;
    try {
        if (Result<void> walked = walkRecords(); !walked) {
            failure = walked.error();
        }
    } catch (const std::exception& e) {
        failure = Failure {InternalError, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        failure = Failure {InternalError, QStringLiteral("Unknown failure")};
    }
    // Messages already on the wire are finished and settle in order, even after a failure.
    try {
        pump(Pump::All);
    } catch (...) {
    }
    if (failure) {
        WriteErrorLog(QStringLiteral("ProcessRecords"), *failure);
        m_summary.failure = failure;
    } else {
        m_summary.stopped = m_dropped || (m_source && !m_source->Eof() && m_run.stopRequested());
    }

    // The end of the run, on every path.
    if (m_source) {
        m_source->Close();
    }
    for (auto& lane : m_lanes) {
        lane->shutDown();
    }
    return m_summary;
}

Result<void> SendRun::Walk::walkRecords()
{
    m_source = RecordSource::create(*m_start, SourceSettings {m_startSettings->odbcDriver});
    if (!m_source) {
        return fail(InternalError, QStringLiteral("The record source cannot be created"));
    }
    if (Result<void> r = m_source->Open(); !r) {
        return r;
    }
    const Result<qint32> total = m_source->CountRecords();
    if (!total) {
        return tl::unexpected(total.error());
    }
    m_summary.total = *total;
    Q_EMIT m_run.progressRange(0, m_summary.total);
    Q_EMIT m_run.statusText(3, QString());
    Q_EMIT m_run.progressValue(0);

    if (Result<Lane*> first = addLane(); !first) {
        return tl::unexpected(first.error());
    }
    if (Result<void> r = m_source->OpenRecords(); !r) {
        return r;
    }

    for (qint32 number = 1;; ++number) {
        pump(Pump::Ready);
        // With nothing unsettled ahead of it, this is exactly the top of the record's pass.
        bool begun = m_queue.empty();
        if (m_source->Eof() || m_run.stopRequested()) {
            break;
        }
        const int delay = currentDelay();
        if (delay > 0) {
            if (!begun) {
                pump(Pump::All);
                begun = true;
                if (m_run.stopRequested()) {
                    break;
                }
            }
            // Stop is not looked at during the wait: the record whose delay is under way is handled.
            waitDelay();
        }

        auto record = std::make_unique<PendingRecord>();
        record->number = number;
        record->readAhead = !begun;

        const Result<std::optional<QString>> to = m_source->Value(m_columns[static_cast<size_t>(Role::To)]);
        if (!to) {
            return tl::unexpected(to.error());
        }
        if (!to->has_value() || to->value().isEmpty()) {
            record->skipped = true;
            record->address = QStringLiteral("Unknown");
            record->status = QStringLiteral("Skipping - Unknown");
            record->skipDetail = !to->has_value() ? QStringLiteral("Email Address is Null")
                                                  : QStringLiteral("Email Address is Zero Length String");
        } else if (!IsValidEmail(to->value())) {
            record->skipped = true;
            record->address = to->value();
            record->status = QStringLiteral("Skipping - ") + record->address;
            record->skipDetail = QStringLiteral("Email Address is Invalid");
        } else {
            // The address is used exactly as read: blanks around it stay.
            Result<MergeValues> merge = mergeValues(to->value());
            if (!merge) {
                return tl::unexpected(merge.error());
            }
            record->merge = std::move(*merge);
            record->address = to->value();
            record->status = QStringLiteral("Processing - ") + record->address;
            record->anyLane = delay == 0 && m_maxConnections > 1;
        }
        PendingRecord& queued = *record;
        m_queue.push_back(std::move(record));
        if (!queued.skipped) {
            if (Result<void> r = handOver(queued); !r) {
                return r;
            }
        }
        pump(m_queue.size() >= ReadAheadLimit ? Pump::One : Pump::Ready);

        if (Result<void> r = m_source->MoveNext(); !r) {
            return r;
        }
    }
    return {};
}

Result<MergeValues> SendRun::Walk::mergeValues(const QString& to)
{
    MergeValues merge;
    merge[Role::To] = to;
    const auto value = [this](Role role) -> Result<QString> {
        const QString& column = m_columns[static_cast<size_t>(role)];
        if (column.isEmpty()) {
            return QString(); // an unmapped role merges as empty text
        }
        Result<std::optional<QString>> v = m_source->Value(column);
        if (!v) {
            return tl::unexpected(v.error());
        }
        return v->value_or(QString());
    };
    // The From override wins; the From column is then never read.
    if (!m_fromOverride.isEmpty()) {
        merge[Role::From] = m_fromOverride;
    } else {
        Result<QString> from = value(Role::From);
        if (!from) {
            return tl::unexpected(from.error());
        }
        merge[Role::From] = std::move(*from);
    }
    for (int i = static_cast<int>(Role::FirstName); i < RoleCount; ++i) {
        Result<QString> v = value(static_cast<Role>(i));
        if (!v) {
            return tl::unexpected(v.error());
        }
        merge.values[static_cast<size_t>(i)] = std::move(*v);
    }
    return merge;
}

Result<Lane*> SendRun::Walk::addLane()
{
    std::unique_ptr<MailComponent> mail
        = m_run.m_mailFactory ? m_run.m_mailFactory(mailOptions(*m_startSettings)) : nullptr;
    if (!mail) {
        return fail(InternalError, QStringLiteral("The mail component cannot be created"));
    }
    m_lanes.push_back(std::make_unique<Lane>(static_cast<int>(m_lanes.size()), std::move(mail), m_dispatch));
    return m_lanes.back().get();
}

// Puts a message in line for the connections; it begins when one of them takes it.
Result<void> SendRun::Walk::handOver(PendingRecord& record)
{
    bool openSecond = false;
    {
        std::unique_lock lock(m_dispatch.mutex);
        m_dispatch.settled.wait(lock, [this] { return m_dispatch.waiting.size() < WaitingLimit; });
        m_dispatch.waiting.push_back(&record);
        // A second connection only once the first has shown that the server takes mail, and only
        // while the first is busy.
        const Lane& first = *m_lanes.front();
        openSecond = record.anyLane && m_lanes.size() == 1 && first.busy() && first.delivered() > 0;
    }
    m_dispatch.work.notify_all();
    if (openSecond) {
        if (Result<Lane*> second = addLane(); !second) {
            return tl::unexpected(second.error());
        }
    }
    return {};
}

namespace {

// Whether a record has begun: a connection took it (a message sent again included), or it
// settled without being dropped. With the dispatch mutex held.
bool begun(const PendingRecord& r)
{
    return r.lane >= 0 || r.again || (r.done && !r.dropped);
}

} // namespace

// With the dispatch mutex held.
bool SendRun::Walk::dropsAtFront() const
{
    const PendingRecord& front = *m_queue.front();
    if (front.dropped) {
        return true;
    }
    if (!front.readAhead || begun(front) || !m_run.stopRequested()) {
        return false;
    }
    // A record behind it that has begun will settle, so this one, which comes first, settles too.
    return std::none_of(m_queue.begin(), m_queue.end(), [](const auto& r) { return begun(*r); });
}

void SendRun::Walk::pump(Pump mode)
{
    std::unique_lock lock(m_dispatch.mutex);
    while (!m_queue.empty()) {
        PendingRecord& front = *m_queue.front();
        if (!front.announced) {
            if (dropsAtFront()) {
                // Nothing behind it has begun: the records read ahead are not handled at all.
                m_dispatch.waiting.clear();
                m_dropped = true;
                m_queue.clear();
                return;
            }
            if (!front.skipped && !begun(front)) {
                if (mode == Pump::Ready) {
                    return;
                }
                m_dispatch.settled.wait(lock, [&front] { return begun(front) || front.dropped; });
                continue;
            }
            front.announced = true;
            lock.unlock();
            Q_EMIT m_run.statusText(1, front.status);
            lock.lock();
        }
        if (!front.skipped && !front.done) {
            if (mode == Pump::Ready) {
                return;
            }
            m_dispatch.settled.wait(lock, [&front] { return front.done; });
        }
        lock.unlock();
        settle(front);
        lock.lock();
        m_queue.pop_front();
        if (mode == Pump::One) {
            mode = Pump::Ready;
        }
    }
}

// The one place where a record's outcome becomes its row, its count and its counter text.
void SendRun::Walk::settle(PendingRecord& record)
{
    QString status;
    QString detail;
    if (record.skipped) {
        ++m_summary.skipped;
        status = QStringLiteral("Skipped");
        detail = record.skipDetail;
    } else {
        switch (record.outcome.status) {
        case RecordStatus::Successful:
            ++m_summary.sent;
            status = QStringLiteral("Successful");
            break;
        case RecordStatus::Failed:
        case RecordStatus::Abandoned:
        case RecordStatus::Skipped:
            ++m_summary.failed;
            if (record.outcome.mail == SendOutcome::MaybeDelivered) {
                ++m_summary.maybeDelivered;
            }
            status = QStringLiteral("Failed");
            detail = record.outcome.detail;
            break;
        }
    }
    // Log Activity and the log format as they are now: unticking stops the rows at once.
    if (m_run.m_project->latest()->logActivity != 0) {
        ActivityLog::instance().WriteActivityRow(record.number, record.address, status, detail,
                                                 m_run.m_settings->latest()->logFormat);
    }
    m_summary.handled = record.number;
    Q_EMIT m_run.statusText(3, counterText(record.number, m_summary.total));
    Q_EMIT m_run.progressValue(record.number);
}

int SendRun::Walk::currentDelay() const
{
    return std::max(0, m_run.m_project->latest()->delaySeconds);
}

void SendRun::Walk::waitDelay()
{
    // The wait ends DelaySeconds after the current time rounded to the whole second, so a wait
    // lasts half a second more or less than the delay. Elapsed time counts, not the time of day,
    // so a wait across midnight is as long as any other; and the time slept counts too, so a
    // clock set back during the wait cannot stretch it.
    Clock& clock = Clock::instance();
    const QDateTime began = clock.now();
    const QDateTime start = roundedToSecond(began);
    const qint64 startOffset = began.msecsTo(start);
    qint64 slept = 0;
    for (;;) {
        const int delay = currentDelay(); // read anew on every slice: the slider acts at once
        const qint64 byClock = clock.now().msecsTo(start.addSecs(delay));
        const qint64 bySleep = qint64(delay) * 1000 + startOffset - slept;
        const qint64 remaining = std::min(byClock, bySleep);
        if (remaining <= 0) {
            return;
        }
        const auto slice = std::min<qint64>(remaining, WaitSlice.count());
        clock.sleepFor(std::chrono::milliseconds(slice));
        slept += slice;
    }
}

std::shared_ptr<const MailingProject> SendRun::Walk::messageSnapshot()
{
    std::shared_ptr<const MailingProject> latest = m_run.m_project->latest();
    if (latest != m_quietFor) {
        auto quiet = std::make_shared<MailingProject>(*latest);
        quiet->logActivity = 0;
        m_quiet = std::move(quiet);
        m_quietFor = std::move(latest);
    }
    return m_quiet;
}

SendRun::SendRun(std::shared_ptr<const ProjectFeed> project, std::shared_ptr<const SettingsFeed> settings,
                 MailComponentFactory mailFactory, QObject* parent)
    : QObject(parent)
    , m_project(std::move(project))
    , m_settings(std::move(settings))
    , m_mailFactory(std::move(mailFactory))
{
    qRegisterMetaType<SendSummary>();
}

SendRun::~SendRun()
{
    wait();
}

void SendRun::setMaxConnections(int connections)
{
    m_maxConnections = std::clamp(connections, 1, 2);
}

bool SendRun::validate(Prompter& prompter) const
{
    return ValidateData(*m_project->latest(), *m_settings->latest(), true, prompter);
}

bool SendRun::askToBegin(Prompter& prompter)
{
    return prompter.question(programTitle(), QStringLiteral("Are you sure you want to begin sending emails?"));
}

SendStart SendRun::confirm(Prompter& prompter, bool confirmed) const
{
    if (!validate(prompter)) {
        return SendStart::Missing;
    }
    if (!confirmed && !askToBegin(prompter)) {
        return SendStart::NotConfirmed;
    }
    return SendStart::Go;
}

SendSummary SendRun::ProcessRecords()
{
    Walk walk(*this);
    return walk.go();
}

SendSummary SendRun::run()
{
    ActivityLog& log = ActivityLog::instance();
    if (m_project->latest()->logActivity != 0) {
        log.OpenActivityLog(m_settings->latest()->logFormat);
    }
    const SendSummary summary = ProcessRecords();
    Q_EMIT statusText(1, QStringLiteral("Finished Processing Messages"));
    // Closed only when Log Activity is ticked at the end.
    if (m_project->latest()->logActivity != 0) {
        log.CloseActivityLog(m_settings->latest()->logFormat);
    }
    Q_EMIT finished(summary);
    return summary;
}

void SendRun::start()
{
    if (m_running.exchange(true)) {
        return;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_thread = std::thread([this] {
        run();
        m_running.store(false);
    });
}

void SendRun::wait()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

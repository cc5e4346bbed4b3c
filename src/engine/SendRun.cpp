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
#include <mutex>
#include <vector>

namespace {

// The error number of a failure that is not the source's or the component's (memory, say).
constexpr qint32 InternalError = 51;

// How far the walk may read ahead of the record that settles next (skipped records behind a
// message that is still on the wire); a bound on memory, not on speed.
constexpr size_t ReadAheadLimit = 64;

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
    // Read while records ahead of it were still unsettled: it has not begun until they have, and a
    // Stop seen before then drops it, unless it is already on the wire.
    bool readAhead = false;
    bool announced = false;

    // A message: what its lane needs, fixed when it is handed over.
    MergeValues merge;
    std::shared_ptr<const MailingProject> message;
    std::shared_ptr<const AppSettings> settings;
    int lane = -1; // the lane carrying it; -1 while it is not on the wire
    bool firstOnLane = false;

    // Written by the lane under the walk's mutex.
    bool done = false;
    RecordOutcome outcome;
};

// One SMTP connection of the run: a mail component and the thread that sends through it, one
// message at a time.
class Lane
{
public:
    Lane(int index, std::unique_ptr<MailComponent> mail, std::mutex& mutex, std::condition_variable& settled)
        : m_index(index)
        , m_mail(std::move(mail))
        , m_mutex(mutex)
        , m_settled(settled)
        , m_thread([this] { loop(); })
    {
    }

    ~Lane() { shutDown(); }

    // With the walk's mutex held.
    bool busy() const { return m_job != nullptr; }
    bool retired() const { return m_retired; }
    int delivered() const { return m_delivered; }
    int messages() const { return m_messages; }

    // With the walk's mutex held; the lane must not be busy.
    void submit(PendingRecord* record)
    {
        record->lane = m_index;
        record->firstOnLane = m_messages == 0;
        record->done = false;
        ++m_messages;
        m_job = record;
        m_wake.notify_one();
    }

    // Finishes the message under way, then ends the component's run and releases it.
    void shutDown()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_mail) {
            m_mail->EndRun();
            m_mail.reset();
        }
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_job; });
            if (!m_job) {
                return;
            }
            PendingRecord* record = m_job;
            lock.unlock();
            RecordOutcome outcome
                = SendEmail(*m_mail, *record->message, *record->settings, record->merge, record->number);
            lock.lock();
            if (outcome.status == RecordStatus::Successful) {
                ++m_delivered;
            } else if (m_index > 0 && record->firstOnLane && outcome.status == RecordStatus::Failed
                       && outcome.mail == SendOutcome::Refused) {
                // An extra connection that cannot take its first message (a server that allows one
                // connection per client, say) is not used again; the walk sends the message over
                // the first connection instead.
                m_retired = true;
            }
            record->outcome = std::move(outcome);
            record->done = true;
            m_job = nullptr;
            m_settled.notify_all();
        }
    }

    const int m_index;
    std::unique_ptr<MailComponent> m_mail;
    std::mutex& m_mutex;
    std::condition_variable& m_settled;
    std::condition_variable m_wake;
    PendingRecord* m_job = nullptr;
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
    Result<Lane*> acquireLane(bool allowSecond);
    Result<Lane*> addLane();
    void handOver(PendingRecord& record, Lane& lane);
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
    // walk writes every row itself, in record order. Made once per snapshot.
    std::shared_ptr<const MailingProject> m_quietFor;
    std::shared_ptr<const MailingProject> m_quiet;

    std::mutex m_mutex;
    std::condition_variable m_settled;
    std::deque<std::unique_ptr<PendingRecord>> m_queue;
    std::vector<std::unique_ptr<Lane>> m_lanes; // after m_queue: lanes stop before records go away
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

            const Result<Lane*> lane = acquireLane(delay == 0 && m_maxConnections > 1);
            if (!lane) {
                return tl::unexpected(lane.error());
            }
            // The records ahead have settled meanwhile, or are on the wire: this is the record's
            // last chance to see a Stop before it begins.
            if (record->readAhead && m_run.stopRequested()) {
                m_dropped = true;
                break;
            }
            handOver(*record, **lane);
        }
        m_queue.push_back(std::move(record));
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
    m_lanes.push_back(std::make_unique<Lane>(static_cast<int>(m_lanes.size()), std::move(mail), m_mutex, m_settled));
    return m_lanes.back().get();
}

Result<Lane*> SendRun::Walk::acquireLane(bool allowSecond)
{
    for (;;) {
        pump(Pump::Ready);
        bool openSecond = false;
        {
            std::lock_guard lock(m_mutex);
            Lane& first = *m_lanes.front();
            if (!first.busy()) {
                return &first;
            }
            if (allowSecond) {
                if (m_lanes.size() > 1) {
                    Lane& second = *m_lanes[1];
                    if (!second.retired() && !second.busy()) {
                        return &second;
                    }
                } else {
                    // A second connection only once the first has shown that the server takes mail.
                    openSecond = first.delivered() > 0;
                }
            }
        }
        if (openSecond) {
            return addLane();
        }
        pump(Pump::One);
    }
}

void SendRun::Walk::handOver(PendingRecord& record, Lane& lane)
{
    record.message = messageSnapshot();
    record.settings = m_run.m_settings->latest();
    std::lock_guard lock(m_mutex);
    lane.submit(&record);
}

bool SendRun::Walk::dropsAtFront() const
{
    const PendingRecord& front = *m_queue.front();
    if (!front.readAhead || front.lane >= 0 || !m_run.stopRequested()) {
        return false;
    }
    // A record behind it that is already on the wire will settle, so this one settles before it.
    return std::none_of(m_queue.begin(), m_queue.end(), [](const auto& r) { return r->lane >= 0; });
}

void SendRun::Walk::pump(Pump mode)
{
    while (!m_queue.empty()) {
        PendingRecord& front = *m_queue.front();
        if (!front.announced) {
            if (dropsAtFront()) {
                m_dropped = true;
                m_queue.clear();
                return;
            }
            front.announced = true;
            Q_EMIT m_run.statusText(1, front.status);
        }
        if (!front.skipped) {
            std::unique_lock lock(m_mutex);
            if (!front.done) {
                if (mode == Pump::Ready) {
                    return;
                }
                m_settled.wait(lock, [&front] { return front.done; });
            }
            if (front.lane > 0 && front.firstOnLane && m_lanes[static_cast<size_t>(front.lane)]->retired()) {
                // The message never reached the server: it goes again, over the first connection.
                Lane& first = *m_lanes.front();
                m_settled.wait(lock, [&first] { return !first.busy(); });
                first.submit(&front);
                m_settled.wait(lock, [&front] { return front.done; });
            }
        }
        settle(front);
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

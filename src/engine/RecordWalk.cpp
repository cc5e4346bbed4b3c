#include "RecordWalk.h"

#include "base/Blanks.h"
#include "base/Clock.h"
#include "engine/JournalKeys.h"
#include "engine/MailLane.h"
#include "engine/PendingRecord.h"
#include "engine/RecordRow.h"
#include "engine/SendRun.h"
#include "engine/SourceSettingsOf.h"
#include "logs/ErrorLog.h"
#include "logs/SendJournal.h"
#include "sources/RecordSource.h"

#include <algorithm>
#include <exception>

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

} // namespace

RecordWalk::RecordWalk(SendRun& run)
    : m_run(run)
    , m_startMessage(run.messageFeed().latest())
    , m_startSettings(run.settingsFeed().latest())
    , m_columns(MergeValues::runColumns(run.fieldMap()))
    , m_fromOverride(trimBlanks(m_startMessage->fromOverride))
    , m_maxConnections(run.maxConnections() > 0 ? run.maxConnections() : m_startSettings->connections)
    , m_journal(run.activeJournal())
{
    m_dispatch.stopRequested = [this] { return m_run.stopRequested(); };
    m_dispatch.message = [this] { return m_run.messageFeed().latest(); };
    m_dispatch.settings = [this] { return m_run.settingsFeed().latest(); };
    m_dispatch.journal = m_journal;
    m_lanes.reserve(static_cast<size_t>(std::max(1, m_maxConnections)));
}

RecordWalk::~RecordWalk()
{
    m_lanes.clear();
}

SendSummary RecordWalk::go()
{
    std::optional<Failure> failure;
    try {
        if (Result<void> walked = walkRecords(); !walked) {
            failure = walked.error();
        }
    } catch (const std::bad_alloc&) {
        failure = Failure {InternalError, QStringLiteral("The run ran out of memory.")};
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
    if (!failure) {
        // Found by a connection while the last messages settled.
        if ((failure = serverGone())) {
            m_summary.serverNotAnswering = true;
        }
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
        lane->requestQuit();
    }
    for (auto& lane : m_lanes) {
        lane->shutDown();
    }
    return m_summary;
}

Result<void> RecordWalk::walkRecords()
{
    m_source = RecordSource::create(m_run.source(), sourceSettingsOf(*m_startSettings));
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
    if (m_journal && m_run.plan().everyRecord()) {
        // A new run: a resumed one keeps the count it began with (the records were checked against it).
        if (Result<void> r = m_journal->setTotal(*total); !r) {
            return r;
        }
    }
    Q_EMIT m_run.progressRange(0, m_summary.total);
    Q_EMIT m_run.statusText(3, QString());
    Q_EMIT m_run.progressValue(0);

    if (Result<MailLane*> first = addLane(); !first) {
        return tl::unexpected(first.error());
    }
    if (Result<void> r = m_source->OpenRecords(); !r) {
        return r;
    }

    for (qint32 number = 1;; ++number) {
        pump(Pump::Ready);
        if (std::optional<Failure> gone = serverGone()) {
            m_summary.serverNotAnswering = true;
            return tl::unexpected(*gone);
        }
        // With nothing unsettled ahead of it, this is exactly the top of the record's pass.
        bool begun = m_queue.empty();
        if (m_source->Eof() || m_run.stopRequested()) {
            break;
        }
        if (m_journal) {
            if (std::optional<Failure> failed = journalFailure()) {
                return tl::unexpected(*failed);
            }
            if (!m_run.plan().handles(number)) {
                // Settled in an earlier session: passed over without being read or waited for.
                auto passed = std::make_unique<PendingRecord>();
                passed->number = number;
                passed->passed = true;
                passed->readAhead = !begun;
                m_queue.push_back(std::move(passed));
                pump(m_queue.size() >= ReadAheadLimit ? Pump::One : Pump::Ready);
                if (Result<void> r = m_source->MoveNext(); !r) {
                    return r;
                }
                continue;
            }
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

        const Result<std::optional<QString>> to = m_source->Value(m_columns[Role::To]);
        if (!to) {
            return tl::unexpected(to.error());
        }
        record->to = *to;
        if (std::optional<QString> reason = skipReason(*to)) {
            record->skipped = true;
            record->address = to->value_or(QString()).isEmpty() ? QStringLiteral("Unknown") : to->value();
            record->status = QStringLiteral("Skipping - ") + record->address;
            record->skipDetail = std::move(*reason);
            if (m_journal) {
                record->key = skippedRecordKey(*to);
            }
        } else {
            // The address is used exactly as read: blanks around it stay.
            Result<MergeValues> merge = MergeValues::fromRecord(*m_source, m_columns, m_fromOverride, to->value());
            if (!merge) {
                return tl::unexpected(merge.error());
            }
            record->merge = std::move(*merge);
            if (m_journal) {
                record->key = recordKey(record->merge);
            }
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

Result<MailLane*> RecordWalk::addLane()
{
    // With an outbox folder in the settings the messages are filed there instead of being sent.
    std::unique_ptr<MailComponent> mail = !m_startSettings->outbox.isEmpty()
        ? createOutboxMailComponent(m_startSettings->outbox)
        : m_run.mailFactory() ? m_run.mailFactory()(mailOptions(*m_startSettings))
                              : nullptr;
    if (!mail) {
        return fail(InternalError, QStringLiteral("The mail component cannot be created"));
    }
    m_lanes.push_back(std::make_unique<MailLane>(static_cast<int>(m_lanes.size()), std::move(mail), m_dispatch));
    return m_lanes.back().get();
}

// Puts a message in line for the connections; it begins when one of them takes it.
Result<void> RecordWalk::handOver(PendingRecord& record)
{
    // Its reservation is on the disk before it can go on the wire.
    if (m_journal && !m_journal->prepare(record.number)) {
        return tl::unexpected(*journalFailure());
    }
    bool openAnother = false;
    {
        std::unique_lock lock(m_dispatch.mutex);
        m_dispatch.settled.wait(lock, [this] { return m_dispatch.waiting.size() < WaitingLimit; });
        m_dispatch.waiting.push_back(&record);
        // Another connection only once the first has shown that the server takes mail, and only
        // while every open one is busy.
        const MailLane& first = *m_lanes.front();
        openAnother = record.anyLane && static_cast<int>(m_lanes.size()) < m_maxConnections && first.tookMail()
            && std::all_of(m_lanes.begin(), m_lanes.end(), [](const auto& lane) { return lane->busy(); });
    }
    m_dispatch.work.notify_all();
    if (openAnother) {
        if (Result<MailLane*> second = addLane(); !second) {
            return tl::unexpected(second.error());
        }
    }
    return {};
}

// With the dispatch mutex held.
bool RecordWalk::dropsAtFront() const
{
    const PendingRecord& front = *m_queue.front();
    if (front.dropped) {
        return true;
    }
    if (!front.readAhead || front.begun() || !m_run.stopRequested()) {
        return false;
    }
    // A record behind it that has begun will settle, so this one, which comes first, settles too.
    return std::none_of(m_queue.begin(), m_queue.end(), [](const auto& r) { return r->begun(); });
}

void RecordWalk::pump(Pump mode)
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
            if (!front.skipped && !front.passed && !front.begun()) {
                if (mode == Pump::Ready) {
                    return;
                }
                m_dispatch.settled.wait(lock, [&front] { return front.begun() || front.dropped; });
                continue;
            }
            front.announced = true;
            if (!front.passed) {
                lock.unlock();
                Q_EMIT m_run.statusText(1, front.status);
                lock.lock();
            }
        }
        if (!front.skipped && !front.passed && !front.done) {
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

// Where a record's outcome becomes its count, its row and its counter text.
void RecordWalk::settle(PendingRecord& record)
{
    if (record.passed) {
        // Its row, counter and status belong to the session that settled it.
        m_summary.handled = record.number;
        Q_EMIT m_run.progressValue(record.number);
        return;
    }
    if (record.skipped) {
        record.outcome = RecordOutcome {RecordStatus::Skipped, SendOutcome::LocalError, record.skipDetail,
                                        record.skipDetail, QString()};
        ++m_summary.skipped;
        if (m_journal) {
            JournalRecord skipped;
            skipped.number = record.number;
            skipped.address = record.to;
            skipped.key = record.key;
            skipped.outcome = JournalOutcome::Skipped;
            skipped.reply = record.skipDetail;
            m_journal->settle(skipped);
        }
    } else if (record.outcome.status == RecordStatus::Successful) {
        ++m_summary.sent;
    } else {
        ++m_summary.failed;
        if (record.outcome.mail == SendOutcome::MaybeDelivered) {
            ++m_summary.maybeDelivered;
        }
    }
    // Log Activity and the log format as they are now: unticking stops the rows at once.
    if (m_run.messageFeed().latest()->logActivity != 0) {
        WriteRecordRow(record.number, record.address, record.outcome, m_run.settingsFeed().latest()->logFormat);
    }
    m_summary.handled = record.number;
    Q_EMIT m_run.statusText(3, counterText(record.number, m_summary.total));
    Q_EMIT m_run.progressValue(record.number);
}

std::optional<Failure> RecordWalk::journalFailure() const
{
    {
        std::lock_guard lock(m_dispatch.mutex);
        if (m_dispatch.journalFailure) {
            return m_dispatch.journalFailure;
        }
    }
    return m_journal ? m_journal->failure() : std::nullopt;
}

std::optional<Failure> RecordWalk::serverGone() const
{
    std::lock_guard lock(m_dispatch.mutex);
    return m_dispatch.serverGone;
}

int RecordWalk::currentDelay() const
{
    return std::max(0, m_run.messageFeed().latest()->delaySeconds);
}

void RecordWalk::waitDelay()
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

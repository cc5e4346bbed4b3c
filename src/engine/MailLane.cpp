#include "MailLane.h"

#include "base/Clock.h"
#include "engine/Dispatch.h"
#include "engine/PendingRecord.h"
#include "engine/RecordRow.h"
#include "engine/SendEmail.h"
#include "logs/SendJournal.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::chrono::milliseconds, 4> RetryDelays
    = {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8)};
// A wait before a retry looks at Stop this often.
constexpr std::chrono::milliseconds RetrySlice {50};
constexpr int NotAnsweringLimit = 3;
constexpr qint32 NotAnsweringError = 57; // the device I/O error of the error log

} // namespace

MailLane::MailLane(int index, std::unique_ptr<MailComponent> mail, Dispatch& dispatch)
    : m_index(index)
    , m_mail(std::move(mail))
    , m_dispatch(dispatch)
    , m_thread([this] { run(); })
{
}

MailLane::~MailLane()
{
    shutDown();
}

void MailLane::requestQuit()
{
    {
        std::lock_guard lock(m_dispatch.mutex);
        m_quit = true;
    }
    m_dispatch.work.notify_all();
}

void MailLane::shutDown()
{
    requestQuit();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_mail.reset();
}

bool MailLane::canTake() const
{
    const std::deque<PendingRecord*>& waiting = m_dispatch.waiting;
    return !m_retired && !waiting.empty() && (m_index == 0 || waiting.front()->anyLane);
}

void MailLane::run()
{
    loop();
    m_mail->EndRun();
}

void MailLane::loop()
{
    Dispatch& d = m_dispatch;
    m_mail->setHoldBack(true);
    std::unique_lock lock(d.mutex);
    for (;;) {
        d.work.wait(lock, [this] { return m_quit || canTake() || m_held; });
        if (!canTake()) {
            if (m_held) {
                // Nothing to send meanwhile: the answer is waited for now.
                lock.unlock();
                const MailAnswer answer = m_mail->collectAnswer();
                lock.lock();
                finishHeld(answer);
                continue;
            }
            return;
        }
        PendingRecord* record = d.waiting.front();
        d.waiting.pop_front();
        if ((record->readAhead && !record->again && d.stopRequested()) || d.journalFailure || d.serverGone) {
            // The top of its pass, reached after a Stop: neither it nor anything read after it is
            // handled. Nor is anything once the journal cannot be written or the server is gone.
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
        RecordOutcome outcome;
        if (Result<void> marked = markOnTheWire(*record); !marked) {
            // Unmarked, the message would be sent again after a crash without anyone asking.
            outcome = RecordOutcome {RecordStatus::Abandoned, SendOutcome::LocalError, marked.error().description,
                                     marked.error().description, QString()};
            lock.lock();
            if (!d.journalFailure) {
                d.journalFailure = marked.error();
            }
            m_busy = false;
            record->outcome = std::move(outcome);
            record->done = true;
            d.settled.notify_all();
            continue;
        }
        outcome = send(*record);
        lock.lock();
        m_busy = false;
        if (outcome.pending) {
            // Accepted; its data and answer come with the next message, or when collected.
            Q_ASSERT(!m_held); // the transport answers the one before first
            m_held = record;
            m_heldOutcome = std::move(outcome);
            continue;
        }
        if (m_index > 0 && record->firstOnLane && outcome.status == RecordStatus::Failed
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
        finish(*record, std::move(outcome));
    }
}

void MailLane::finish(PendingRecord& record, RecordOutcome outcome)
{
    if (outcome.status == RecordStatus::Successful) {
        ++m_delivered;
    }
    countTrouble(record, outcome);
    settleInJournal(record, outcome);
    record.outcome = std::move(outcome);
    record.done = true;
    m_dispatch.settled.notify_all();
}

void MailLane::settleEarlier()
{
    std::optional<MailAnswer> answer = m_mail->takeEarlierAnswer();
    if (!answer) {
        return;
    }
    std::lock_guard lock(m_dispatch.mutex);
    finishHeld(*answer);
}

void MailLane::finishHeld(const MailAnswer& answer)
{
    if (PendingRecord* held = std::exchange(m_held, nullptr)) {
        finish(*held, answered(std::move(m_heldOutcome), answer));
    }
}

RecordOutcome MailLane::send(const PendingRecord& record)
{
    RecordOutcome outcome = SendEmail(*m_mail, *record.message, *record.settings, record.merge, record.number);
    settleEarlier();
    if (m_index > 0 && record.firstOnLane) {
        return outcome; // an extra connection that cannot begin is given up at once (see loop)
    }
    for (const std::chrono::milliseconds delay : RetryDelays) {
        if (outcome.trouble != ServerTrouble::Unreachable || !waitToRetry(delay)) {
            break;
        }
        outcome = SendEmail(*m_mail, *record.message, *record.settings, record.merge, record.number);
        settleEarlier();
    }
    return outcome;
}

// False when the run is to end first: Stop, or another connection found the server gone.
bool MailLane::waitToRetry(std::chrono::milliseconds delay)
{
    Clock& clock = Clock::instance();
    for (std::chrono::milliseconds left = delay; left.count() > 0; left -= RetrySlice) {
        {
            std::lock_guard lock(m_dispatch.mutex);
            if (m_quit || m_dispatch.serverGone || m_dispatch.journalFailure) {
                return false;
            }
        }
        if (m_dispatch.stopRequested()) {
            return false;
        }
        clock.sleepFor(std::min(left, RetrySlice));
    }
    return true;
}

void MailLane::countTrouble(const PendingRecord& record, const RecordOutcome& outcome)
{
    Dispatch& d = m_dispatch;
    if (outcome.trouble == ServerTrouble::None) {
        if (outcome.status == RecordStatus::Successful || outcome.mail != SendOutcome::LocalError) {
            d.notAnswering = 0; // the server answered, if only to refuse
        }
        return;
    }
    if (++d.notAnswering >= NotAnsweringLimit && !d.serverGone) {
        d.serverGone = Failure {NotAnsweringError,
                                QStringLiteral("the server is not answering: %1 messages in a row could not be "
                                               "handed to the SMTP server %2, the last with \"%3\". The records "
                                               "after them were not attempted.")
                                    .arg(d.notAnswering)
                                    .arg(record.settings->smtpServer, outcome.detail)};
        d.work.notify_all();
    }
}

Result<void> MailLane::markOnTheWire(const PendingRecord& record)
{
    if (!m_dispatch.journal) {
        return {};
    }
    JournalRecord mark;
    mark.number = record.number;
    mark.address = record.to;
    mark.key = record.key;
    return m_dispatch.journal->onTheWire(mark);
}

void MailLane::settleInJournal(const PendingRecord& record, const RecordOutcome& outcome)
{
    if (!m_dispatch.journal) {
        return;
    }
    JournalRecord settled;
    settled.number = record.number;
    settled.address = record.to;
    settled.key = record.key;
    settled.outcome = journalOutcome(outcome);
    settled.reply = outcome.reply;
    settled.messageId = outcome.messageId;
    m_dispatch.journal->settle(settled);
}

/*
 * Starts sends, retries and test sends for a front end and cleans up after them. Each start
 * command checks that nothing is running, validates, asks its questions on the caller's thread and
 * only then gives the run a thread. The run's finished signal comes back queued to the session's
 * thread, where endRun joins and destroys the run before the result is passed on. The busy flag
 * belongs to the session's thread, whereas the pointer used for stopping is atomic because
 * requestStop may come from elsewhere.
 */
#include "SendSession.h"

#include "base/Prompter.h"
#include "engine/LastRun.h"
#include "engine/TestSendRun.h"

SendSession::SendSession(QObject* parent)
    : QObject(parent)
{
}

SendSession::~SendSession()
{
    // The window cannot close under a run; this only matters when it is destroyed anyway.
    requestStop();
    // The stop request reaches a send only, so the wait lasts until its record under way is done;
    // a test send is waited for to its end.
    if (m_send) {
        m_send->wait();
    }
    if (m_testSend) {
        m_testSend->wait();
    }
}

void SendSession::setMailComponentFactory(MailComponentFactory factory)
{
    m_mailFactory = std::move(factory);
}

void SendSession::publishMessage(const MessageFields& message)
{
    m_message->publish(message);
}

void SendSession::publishSettings(const AppSettings& settings)
{
    m_settings->publish(settings);
}

std::unique_ptr<SendRun> SendSession::newSendRun(const SourceFields& source, const FieldMap& fieldMap) const
{
    // The run shares ownership of both feeds, so later publishMessage and publishSettings calls
    // reach it while it works. The source and the field map are copied and stay as they were.
    return std::make_unique<SendRun>(source, fieldMap, m_message, m_settings, m_mailFactory);
}

// The runs emit from their own threads; these arrive queued, in the order they were sent.
template <typename Run> void SendSession::forwardSignals(Run* run)
{
    connect(run, &Run::statusText, this, &SendSession::statusText);
    connect(run, &Run::progressRange, this, &SendSession::progressRange);
    connect(run, &Run::progressValue, this, &SendSession::progressValue);
}

std::shared_ptr<SendJournal> SendSession::openJournal(const JournalInfo& run, Prompter& prompter)
{
    Result<std::unique_ptr<SendJournal>> journal = SendJournal::open(run.path);
    if (!journal) {
        // The reason is shown here, so callers only need to give up quietly on a null result.
        prompter.information(programTitle(), journal.error().description);
        return nullptr;
    }
    return std::move(*journal);
}

SendStart SendSession::startSend(const SourceFields& source, const FieldMap& fieldMap, Prompter& prompter,
                                 const QString& projectPath)
{
    // A busy session gives the same answer as a user who declined, and shows no box.
    if (m_busy) {
        return SendStart::NotConfirmed;
    }
    std::unique_ptr<SendRun> send = newSendRun(source, fieldMap);
    if (!send->validate(prompter)) {
        return SendStart::Missing;
    }
    const std::optional<JournalInfo> last = LastRun::of(projectPath);
    // Checked before any question, so the user is not asked about a run whose journal is in use.
    if (last && last->locked) {
        prompter.information(programTitle(), SendJournal::lockedText());
        return SendStart::NotConfirmed;
    }
    if (last && last->unfinished()) {
        // The question about the unfinished run takes the place of "Are you sure ...".
        switch (LastRun::askToResume(prompter, *last)) {
        case LastRun::Choice::Resume: {
            const bool resend = LastRun::askToResendUnknown(prompter, *last);
            // Opening can still fail although the journal was not locked a moment ago; the run is
            // then dropped without having started.
            std::shared_ptr<SendJournal> journal = openJournal(*last, prompter);
            if (!journal) {
                return SendStart::NotConfirmed;
            }
            send->continueJournal(std::move(journal), SendJournal::Pass::Resume, resend);
            break;
        }
        case LastRun::Choice::StartOver:
            send->keepNewJournal(projectPath);
            break;
        case LastRun::Choice::Cancel:
            return SendStart::NotConfirmed;
        }
    } else {
        if (!SendRun::askToBegin(prompter)) {
            return SendStart::NotConfirmed;
        }
        send->keepNewJournal(projectPath);
    }
    startRun(std::move(send));
    return SendStart::Go;
}

bool SendSession::startRetryFailed(const SourceFields& source, const FieldMap& fieldMap, Prompter& prompter,
                                   const QString& projectPath)
{
    if (m_busy) {
        return false;
    }
    std::unique_ptr<SendRun> send = newSendRun(source, fieldMap);
    if (!send->validate(prompter)) {
        return false;
    }
    const std::optional<JournalInfo> last = LastRun::of(projectPath);
    if (!last) {
        prompter.information(programTitle(), QStringLiteral("No run of this project has been kept to retry."));
        return false;
    }
    if (last->locked) {
        prompter.information(programTitle(), SendJournal::lockedText());
        return false;
    }
    // The checks come before the confirmation, so the user is not asked to begin a retry with
    // nothing to send.
    if (last->failed() == 0) {
        prompter.information(programTitle(), QStringLiteral("The last run of this project has no failed records."));
        return false;
    }
    if (!SendRun::askToBegin(prompter)) {
        return false;
    }
    // Opened only after the user has agreed, as opening takes the lock; answering No leaves the
    // journal alone.
    std::shared_ptr<SendJournal> journal = openJournal(*last, prompter);
    if (!journal) {
        return false;
    }
    send->continueJournal(std::move(journal), SendJournal::Pass::RetryFailed, false);
    startRun(std::move(send));
    return true;
}

void SendSession::startRun(std::unique_ptr<SendRun> send)
{
    // All connections are made before start(), otherwise the first signals of the worker could be
    // lost.
    forwardSignals(send.get());
    // With this session as context the lambda runs on the session's thread, where endRun may join
    // the worker. The summary is the queued copy, so it stays valid after endRun has destroyed the
    // run.
    connect(send.get(), &SendRun::finished, this, [this](const SendSummary& summary) {
        endRun();
        Q_EMIT sendFinished(summary);
    });
    m_send = std::move(send);
    // Set before the thread starts, so a stop requested right after the start already finds the
    // run.
    m_stoppable.store(m_send.get());
    setBusy(true);
    m_send->start();
}

bool SendSession::startTestSend(Prompter& prompter)
{
    if (m_busy) {
        return false;
    }
    auto test = std::make_unique<TestSendRun>(m_message, m_settings, m_mailFactory);
    if (!test->validate(prompter)) {
        return false;
    }
    // Busy while the address is asked for, so no second command starts under the input box.
    setBusy(true);
    const std::optional<QString> address = TestSendRun::askAddress(prompter);
    if (!address) {
        // Each way out after setBusy(true) has to undo it; here no run exists whose end would do
        // so.
        setBusy(false);
        return false;
    }
    forwardSignals(test.get());
    connect(test.get(), &TestSendRun::finished, this, [this](bool sent) {
        endRun();
        Q_EMIT testSendFinished(sent);
    });
    m_testSend = std::move(test);
    m_testSend->start(*address);
    return true;
}

void SendSession::requestStop() noexcept
{
    // Null when no send is under way, a test send included; the request then has no effect.
    if (SendRun* run = m_stoppable.load()) {
        run->requestStop();
    }
}

void SendSession::endRun()
{
    // Cleared before the run is destroyed, so that requestStop no longer finds it.
    m_stoppable.store(nullptr);
    if (m_send) {
        // finished() is emitted from inside run(), so the worker may still be returning when this
        // is reached; the join lets it end before its object goes.
        m_send->wait();
        m_send.reset();
    }
    if (m_testSend) {
        m_testSend->wait();
        m_testSend.reset();
    }
    // Comes last, so a slot of busyChanged finds both runs gone and may start the next command.
    setBusy(false);
}

void SendSession::setBusy(bool busy)
{
    // Signals real changes only, and stores the value first so that a slot calling busy() sees the
    // new state.
    if (m_busy != busy) {
        m_busy = busy;
        Q_EMIT busyChanged(busy);
    }
}

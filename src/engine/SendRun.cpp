/*
 * Carries one send from validation to its closing summary. The journal mode is chosen first, then
 * run() checks a continued journal against the record source, opens the activity log, begins a
 * journal session, hands the records to RecordWalk and ends the session. start() does the same on
 * a worker thread. The journal mode, pass and plan are plain members without a lock, so they must
 * be set before the run starts, while the stop and running flags are atomic. Both ways out of
 * run() emit finished() with the summary it returns.
 */
#include "SendRun.h"

#include "base/Clock.h"
#include "base/MailingProject.h"
#include "base/Prompter.h"
#include "engine/JournalKeys.h"
#include "engine/MergeValues.h"
#include "engine/RecordWalk.h"
#include "engine/SourceSettingsOf.h"
#include "engine/ValidateData.h"
#include "logs/ActivityLog.h"
#include "logs/ErrorLog.h"
#include "sources/RecordSource.h"

#include <algorithm>

SendRun::SendRun(SourceFields source, FieldMap fieldMap, std::shared_ptr<const MessageFeed> message,
                 std::shared_ptr<const SettingsFeed> settings, MailComponentFactory mailFactory, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_fieldMap(std::move(fieldMap))
    , m_message(std::move(message))
    , m_settings(std::move(settings))
    , m_mailFactory(std::move(mailFactory))
{
    // Lets finished() carry its summary through a queued connection, which has to copy the
    // argument by its registered type.
    qRegisterMetaType<SendSummary>();
}

SendRun::~SendRun()
{
    // Destroying a std::thread that is still joinable terminates the program, and the worker uses
    // the members of this object until it returns.
    wait();
}

void SendRun::setMaxConnections(int connections)
{
    // The lower bound keeps 0 out, because 0 in this member means the number from the settings: a
    // call with 0 or -3 stores 1, and 20 stores MaxConnections.
    m_maxConnections = std::clamp(connections, 1, MaxConnections);
}

bool SendRun::validate(Prompter& prompter) const
{
    const MailingProject project {m_source, m_fieldMap, *m_message->latest()};
    return ValidateData(project, *m_settings->latest(), true, prompter);
}

bool SendRun::askToBegin(Prompter& prompter)
{
    return prompter.question(programTitle(), QStringLiteral("Are you sure you want to begin sending emails?"));
}

SendStart SendRun::confirm(Prompter& prompter, bool confirmed) const
{
    // Validation comes first, so the user is never asked to agree to a run that cannot begin.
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
    RecordWalk walk(*this);
    return walk.go();
}

void SendRun::keepNewJournal(const QString& projectPath)
{
    m_journalMode = JournalMode::New;
    m_projectPath = projectPath;
    // Drops a journal set by an earlier continueJournal; beginJournal creates the new one only
    // when the run begins, so a run that is never started creates none.
    m_journal.reset();
    m_pass = SendJournal::Pass::Send;
    m_resendUnknown = false;
}

void SendRun::continueJournal(std::shared_ptr<SendJournal> journal, SendJournal::Pass pass, bool resendUnknown)
{
    // A null journal leaves the run without any journal instead of failing, and checkJournal is
    // then skipped.
    m_journalMode = journal ? JournalMode::Continue : JournalMode::None;
    m_journal = std::move(journal);
    m_pass = pass;
    m_resendUnknown = resendUnknown;
}

SendSummary SendRun::checkJournal(const MessageFields& message)
{
    SendSummary summary;
    m_plan = JournalPlan(m_journal->records(), m_pass, m_resendUnknown);
    summary.journalPath = m_journal->path();
    summary.unknownBefore = m_plan.possiblyDelivered();
    summary.unknownResent = m_resendUnknown && m_pass == SendJournal::Pass::Resume;
    summary.messageChanged = m_journal->lastMessageHash() != messageFieldsHash(message);

    Q_EMIT statusText(1, QStringLiteral("Checking the records against the last run"));
    const std::shared_ptr<const AppSettings> settings = m_settings->latest();
    std::unique_ptr<RecordSource> source = RecordSource::create(m_source, sourceSettingsOf(*settings));
    // Three results are told apart here: an error when the source could not be read, a text when
    // the records no longer match the journal, and an empty optional when the run may go on. The
    // lambda lets every step return early and still reach the Close below.
    const auto checked = [&]() -> Result<std::optional<QString>> {
        if (!source) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The record source cannot be created"));
        }
        if (Result<void> r = source->Open(); !r) {
            return tl::unexpected(r.error());
        }
        const Result<qint32> total = source->CountRecords();
        if (!total) {
            return tl::unexpected(total.error());
        }
        if (Result<void> r = source->OpenRecords(); !r) {
            return tl::unexpected(r.error());
        }
        return m_plan.check(*source, *total, m_journal->info().total, MergeValues::runColumns(m_fieldMap),
                            message.fromOverride);
    }();
    if (source) {
        source->Close();
    }
    if (!checked) {
        // The outer test is for the error, the next for a refusal text inside the successful
        // result; hence the double dereference.
        summary.failure = checked.error();
    } else if (*checked) {
        summary.refusal = **checked;
    }
    return summary;
}

std::optional<Failure> SendRun::beginJournal(const QDateTime& startedAt, const MessageFields& message,
                                             const QString& activityLog)
{
    if (m_journalMode == JournalMode::None) {
        return std::nullopt;
    }
    if (m_journalMode == JournalMode::New) {
        // Not sent at all rather than sent without a journal: a crash could then send twice.
        SendJournal::Header header {m_projectPath, sourceFieldsHash(m_source, m_fieldMap), messageFieldsHash(message)};
        Result<std::unique_ptr<SendJournal>> created
            = SendJournal::create(ActivityLog::instance().logsFolder(), startedAt, header);
        if (!created) {
            return created.error();
        }
        m_journal = std::move(*created);
        m_plan = JournalPlan();
    }
    // New and continued journals both pass through here, so each run adds a session of its own to
    // the journal it uses.
    if (Result<void> begun = m_journal->beginSession(m_pass, m_resendUnknown, messageFieldsHash(message), activityLog);
        !begun) {
        return begun.error();
    }
    // Set only once the session has begun. After a failed beginSession it stays null, which tells
    // endJournal that there is no session to end.
    m_activeJournal = m_journal.get();
    return std::nullopt;
}

void SendRun::endJournal(SendSummary& summary)
{
    if (!m_journal) {
        return;
    }
    summary.journalPath = m_journal->path();
    if (m_activeJournal) {
        // A failure outranks a stop: a run that was asked to stop and also failed is recorded as
        // Failed.
        const SendJournal::End end = summary.failure ? SendJournal::End::Failed
            : summary.stopped                        ? SendJournal::End::Stopped
                                                     : SendJournal::End::Finished;
        // An error while ending the session goes to the error log only, and is dropped when the
        // summary already holds a failure; the summary itself is not changed by it.
        if (Result<void> ended = m_journal->endSession(end); !ended && !summary.failure) {
            WriteErrorLog(QStringLiteral("ProcessRecords"), ended.error());
        }
    }
    // Cleared before the journal is released, so activeJournal() cannot return a pointer to a
    // destroyed object.
    m_activeJournal = nullptr;
    // The lock goes with the last reference.
    m_journal.reset();
}

SendSummary SendRun::run()
{
    ActivityLog& log = ActivityLog::instance();
    // The activity log and the journal are named after one reading of the clock.
    const QDateTime startedAt = Clock::instance().now();
    const std::shared_ptr<const MessageFields> message = m_message->latest();

    SendSummary checked;
    if (m_journalMode == JournalMode::Continue) {
        checked = checkJournal(*message);
        // This path returns before the activity log is opened and before a session begins, so a
        // refused run leaves neither behind. The journal is released and finished() still emitted,
        // since a listener waits for that signal to clean up.
        if (checked.refusal || checked.failure) {
            if (checked.failure) {
                WriteErrorLog(QStringLiteral("ProcessRecords"), *checked.failure);
            }
            m_journal.reset();
            Q_EMIT statusText(1, QStringLiteral("Finished Processing Messages"));
            Q_EMIT finished(checked);
            return checked;
        }
    }

    if (message->logActivity != 0) {
        log.OpenActivityLog(m_settings->latest()->logFormat, startedAt);
    }
    SendSummary summary;
    if (const std::optional<Failure> failed = beginJournal(startedAt, *message, log.currentFilePath())) {
        WriteErrorLog(QStringLiteral("ProcessRecords"), *failed);
        summary.failure = failed;
    } else {
        summary = ProcessRecords();
    }
    // ProcessRecords returned a whole new summary, so what checkJournal found is copied in
    // afterwards. Without a continued journal these are the defaults of an empty summary.
    summary.unknownBefore = checked.unknownBefore;
    summary.unknownResent = checked.unknownResent;
    summary.messageChanged = checked.messageChanged;
    endJournal(summary);
    Q_EMIT statusText(1, QStringLiteral("Finished Processing Messages"));
    // Closed only when Log Activity is ticked at the end.
    if (m_message->latest()->logActivity != 0) {
        log.CloseActivityLog(m_settings->latest()->logFormat);
    }
    Q_EMIT finished(summary);
    return summary;
}

void SendRun::start()
{
    // exchange sets the flag and reads its old value in one step, so of two calls at once only one
    // starts a thread; the other returns without effect.
    if (m_running.exchange(true)) {
        return;
    }
    // An earlier run may have ended without being joined, and assigning to a joinable std::thread
    // would terminate the program.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_thread = std::thread([this] {
        run();
        // Cleared after run() has returned, so isRunning() can still be true while finished() is
        // being handled.
        m_running.store(false);
    });
}

void SendRun::wait()
{
    // Must not be reached from the worker itself, for instance through a direct connection to
    // finished(), as a thread cannot join itself.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

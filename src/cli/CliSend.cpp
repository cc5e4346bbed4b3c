/*
 * Runs a mailing from the command line. runSend checks the options, loads project and settings and
 * validates them; chooseJournal then settles, from the options or by asking, whether to start a
 * new journal or continue the last run's. While the run goes on, its status signal feeds a
 * StatusPrinter and StopOnSignals passes on requests to stop. The SendSummary it returns decides
 * the closing texts and the exit code. The order matters: no question about sending is asked
 * before validation has passed, and the journal is settled before run() starts.
 */
#include "Cli.h"
#include "CliCommands.h"
#include "CliProject.h"
#include "StopSignals.h"
#include "StreamPrompter.h"
#include "Terminal.h"
#include "engine/LastRun.h"
#include "engine/SendSession.h"
#include "logs/ErrorLog.h"
#include "logs/SendJournal.h"
#include "projects/AppSettings.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <variant>

namespace {

bool isTerminal(QTextStream& stream)
{
    // A stream on anything but a QFile, such as a string, gives null here and counts as no
    // terminal. The leading :: is needed because this function hides the one of the same name at
    // global scope.
    const auto* file = qobject_cast<QFile*>(stream.device());
    return file && ::isTerminal(file->handle());
}

// The status texts and the counter on standard error: one line per record, or on a terminal one
// line that rewrites itself (at most a few times a second, so a fast run is not slowed by it).
class StatusPrinter
{
public:
    StatusPrinter(QTextStream& err, bool terminal)
        : m_err(err)
        , m_terminal(terminal)
    {
    }

    // Panel 1 brings the status text and panel 3 the counter; other panels are ignored. Off a
    // terminal the counter completes the line, so a status has to arrive before the counter that
    // belongs to it.
    void status(int panel, const QString& text)
    {
        if (panel == 1) {
            m_status = text;
            m_statusPrinted = false;
            if (m_terminal) {
                rewrite(false);
            }
        } else if (panel == 3) {
            m_counter = text;
            // An empty counter only clears the stored one; it neither prints a line nor redraws.
            if (m_counter.isEmpty()) {
                return;
            }
            if (m_terminal) {
                rewrite(false);
            } else {
                m_err << m_status << " (" << m_counter << ")\n";
                m_err.flush();
                m_statusPrinted = true;
            }
        }
    }

    // The last state in full, then ordinary lines from here on.
    void endLine()
    {
        // On a terminal the last redraw may have been held back by the time limit, so it is forced
        // here. Elsewhere a status that no counter followed has not been printed yet. Resetting
        // the flags keeps a second call from writing the same text again.
        if (m_terminal && m_shown) {
            rewrite(true);
            m_err << '\n';
            m_shown = false;
        } else if (!m_terminal && !m_statusPrinted && !m_status.isEmpty()) {
            m_err << m_status << '\n';
            m_statusPrinted = true;
        }
        m_err.flush();
    }

private:
    void rewrite(bool force)
    {
        const auto now = std::chrono::steady_clock::now();
        // A redraw within 100 ms of the last one is dropped, but its text stays in the members and
        // the next redraw shows the newest state. With calls at 0, 40 and 120 ms, the first and
        // third draw. The very first gets through because m_shown is still false.
        if (!force && m_shown && now - m_lastRewrite < std::chrono::milliseconds(100)) {
            return;
        }
        m_lastRewrite = now;
        m_shown = true;
        // The carriage return goes back to the start of the line and the escape sequence clears
        // it, so a shorter text leaves no rest of a longer one.
        m_err << "\r\x1b[K" << m_status;
        if (!m_counter.isEmpty()) {
            m_err << " (" << m_counter << ")";
        }
        m_err.flush();
    }

    QTextStream& m_err;
    const bool m_terminal;
    QString m_status;
    QString m_counter;
    bool m_shown = false;
    bool m_statusPrinted = false;
    std::chrono::steady_clock::time_point m_lastRewrite;
};

} // namespace

namespace {

const char* const SendUsage
    = "Usage: brevanto-cli send PROJECT.brv [--yes] [--resume [--resend-unknown] | --start-over | --retry-failed] "
      "[--outbox DIR]";

// Where the run keeps its journal, and what it sends: a new journal, or the last run's continued.
// Answers the questions about the last run on a terminal; std::nullopt with the exit code when
// nothing is to be sent.
struct JournalChoice
{
    std::shared_ptr<SendJournal> journal; // to continue; none: a new one
    SendJournal::Pass pass = SendJournal::Pass::Send;
    bool resendUnknown = false;
};

std::variant<JournalChoice, int> chooseJournal(CliContext& ctx, const QString& projectPath)
{
    const std::optional<JournalInfo> last = LastRun::of(projectPath);
    // Tested before any option, so even --start-over is refused while the last run is locked.
    if (last && last->locked) {
        ctx.err << SendJournal::lockedText() << Qt::endl;
        return ExitCode::NotConfirmed;
    }
    JournalChoice choice;
    if (ctx.retryFailed) {
        if (!last) {
            ctx.err << "No run of " << projectPath << " has been kept to retry." << Qt::endl;
            return ExitCode::NotConfirmed;
        }
        // Having nothing to retry counts as success, unlike having no kept run at all.
        if (last->failed() == 0) {
            ctx.err << "The last run of " << projectPath << " has no failed records." << Qt::endl;
            return ExitCode::Done;
        }
        choice.pass = SendJournal::Pass::RetryFailed;
    } else if (ctx.resume) {
        if (!last || !last->unfinished()) {
            ctx.err << "No unfinished run of " << projectPath << "." << Qt::endl;
            return ExitCode::NotConfirmed;
        }
        choice.pass = SendJournal::Pass::Resume;
        choice.resendUnknown = ctx.resendUnknown;
    } else if (last && last->unfinished() && !ctx.startOver) {
        // --yes confirms sending but does not choose between resuming and starting over, and
        // without a terminal nobody can be asked. The command therefore sends nothing and names
        // the two options.
        if (ctx.yes || !ctx.interactive) {
            ctx.err << terminalText(LastRun::unfinishedText(*last)) << "\nNothing was sent: give --resume to finish "
                    << "that run, or --start-over to send to every record again." << Qt::endl;
            return ExitCode::NotConfirmed;
        }
        switch (LastRun::askToResume(ctx.prompter, *last)) {
        case LastRun::Choice::Resume:
            choice.pass = SendJournal::Pass::Resume;
            // With --resend-unknown given, the second question is not asked.
            choice.resendUnknown = ctx.resendUnknown || LastRun::askToResendUnknown(ctx.prompter, *last);
            break;
        case LastRun::Choice::StartOver:
            // The untouched choice means Pass::Send without a journal, for which runSend starts a
            // new one. Returning here also skips the question whether to begin.
            return choice;
        case LastRun::Choice::Cancel:
            return ExitCode::NotConfirmed;
        }
        // The choice was the confirmation.
        Result<std::unique_ptr<SendJournal>> journal = SendJournal::open(last->path);
        if (!journal) {
            ctx.err << journal.error().description << Qt::endl;
            return ExitCode::NotConfirmed;
        }
        choice.journal = std::move(*journal);
        return choice;
    }
    // Reached with --resume, --start-over or --retry-failed, and when no unfinished run is kept.
    // The prompter is asked even without a terminal; when that yields no consent, the extra line
    // explains why.
    if (!ctx.yes && !SendRun::askToBegin(ctx.prompter)) {
        if (!ctx.interactive) {
            ctx.err << "Not confirmed: there is no terminal to ask; give --yes to send without asking." << Qt::endl;
        }
        return ExitCode::NotConfirmed;
    }
    // Any pass other than Send was set only after last was found to hold a run, so it can be
    // dereferenced here. The journal is opened only once the user has agreed.
    if (choice.pass != SendJournal::Pass::Send) {
        Result<std::unique_ptr<SendJournal>> journal = SendJournal::open(last->path);
        if (!journal) {
            ctx.err << journal.error().description << Qt::endl;
            return ExitCode::NotConfirmed;
        }
        choice.journal = std::move(*journal);
    }
    return choice;
}

void printSummary(CliContext& ctx, const SendSummary& summary, SendJournal::Pass pass)
{
    ctx.err << "Sent " << summary.sent << ", failed " << summary.failed;
    if (summary.maybeDelivered > 0) {
        ctx.err << " (" << summary.maybeDelivered << " possibly delivered: the connection was lost before the "
                << "server's answer)";
    }
    ctx.err << ", skipped " << summary.skipped << "; " << summary.handled << " of " << summary.total
            << " records handled." << Qt::endl;
    // Only a resumed run reports on these records; a retry or a new run says nothing about them.
    if (pass == SendJournal::Pass::Resume && summary.unknownBefore > 0) {
        ctx.err << summary.unknownBefore << " records were possibly delivered when the last run ended: "
                << (summary.unknownResent ? "they were sent again."
                                          : "they were not sent again (give --resend-unknown to send them).")
                << Qt::endl;
    }
    // A new run has no earlier message to compare with, so this concerns continued runs only.
    if (pass != SendJournal::Pass::Send && summary.messageChanged) {
        ctx.err << "The message has changed since the last run: the records sent now got the message as it is now."
                << Qt::endl;
    }
    if (!summary.journalPath.isEmpty()) {
        ctx.err << "Journal: " << summary.journalPath << Qt::endl;
    }
}

} // namespace

// send PROJECT.brv [--yes] [--resume [--resend-unknown] | --start-over | --retry-failed] [--outbox DIR]: the
// Send command without the window.
int runSend(CliContext& ctx)
{
    // The three options exclude each other: --resume with --start-over counts 2 and ends in the
    // usage text.
    const int passes = (ctx.resume ? 1 : 0) + (ctx.startOver ? 1 : 0) + (ctx.retryFailed ? 1 : 0);
    // --resend-unknown on its own is accepted, because chooseJournal may still ask and be told to
    // resume. Together with --start-over or --retry-failed it is refused.
    if (ctx.args.size() != 1 || passes > 1 || (ctx.resendUnknown && !ctx.resume && passes > 0)) {
        ctx.err << SendUsage << Qt::endl;
        return ExitCode::Usage;
    }
    const Result<MailingProject> project = loadProjectForCli(ctx.args.first());
    if (!project) {
        ctx.err << project.error().description << Qt::endl;
        return ExitCode::Usage;
    }
    AppSettings settings = loadSettingsForCli();
    // Replaces the stored outbox in this copy of the settings, and has to happen before they are
    // published to the session below.
    if (!ctx.outbox.isEmpty()) {
        settings.outbox = QFileInfo(ctx.outbox).absoluteFilePath();
    }

    // The message and settings are published before the run is made from the session. The run is
    // declared after the session and so is destroyed before it.
    SendSession session;
    session.publishMessage(project->message);
    session.publishSettings(settings);
    const std::unique_ptr<SendRun> run = session.newSendRun(project->source, project->fieldMap);
    StreamPrompter box(ctx.err, ctx.prompter);
    if (!run->validate(box)) {
        return ExitCode::Missing;
    }
    // With an outbox set, an undecryptable password does not hold the run back.
    if (settings.smtpPasswordUndecryptable && settings.outbox.isEmpty()) {
        // Sending without it would only end in refused logins, or worse, unauthenticated sends.
        ctx.err << "The SMTP password stored in " << settingsFilePath()
                << " cannot be decrypted here (it was saved by another user or on another machine, or the "
                   "secret store is not reachable). Enter the password again in the Options dialog."
                << Qt::endl;
        return ExitCode::Usage;
    }
    const QString projectPath = QFileInfo(ctx.args.first()).absoluteFilePath();
    std::variant<JournalChoice, int> chosen = chooseJournal(ctx, projectPath);
    // An exit code in place of a choice means that nothing is to be sent.
    if (const int* exitCode = std::get_if<int>(&chosen)) {
        return *exitCode;
    }
    JournalChoice& journal = std::get<JournalChoice>(chosen);
    if (journal.journal) {
        // Only the journal pointer is moved out; pass stays valid and is read again for the
        // summary.
        run->continueJournal(std::move(journal.journal), journal.pass, journal.resendUnknown);
    } else {
        run->keepNewJournal(projectPath);
    }

    StatusPrinter printer(ctx.err, isTerminal(ctx.err));
    // The lambda refers to the local printer, which therefore has to exist for as long as the run
    // reports its status.
    QObject::connect(run.get(), &SendRun::statusText, run.get(),
                     [&printer](int panel, const QString& text) { printer.status(panel, text); });
    SendSummary summary;
    {
        // The block limits the signal handling to the run itself: when it ends the former handlers
        // are back, and Ctrl-C during the summary acts as it did before.
        StopOnSignals stopOnSignals(*run);
        summary = run->run();
    }
    // Has to come before any other text, which would otherwise continue the line that rewrites
    // itself.
    printer.endLine();

    // A refused run has no counts worth printing, so it ends before the summary.
    if (summary.refusal) {
        ctx.err << *summary.refusal << "\nNothing was sent." << Qt::endl;
        return ExitCode::NotConfirmed;
    }
    printSummary(ctx, summary, journal.pass);
    // An early end outranks failed records: a run stopped after 3 failures returns EndedEarly, not
    // SomeFailed. A failure is also reported ahead of a stop.
    if (summary.failure) {
        ctx.err << "The run ended early: " << terminalText(summary.failure->description) << " (see " << errorLogPath()
                << ")" << Qt::endl;
        return ExitCode::EndedEarly;
    }
    if (summary.stopped) {
        ctx.err << "The run was stopped." << Qt::endl;
        return ExitCode::EndedEarly;
    }
    return summary.failed > 0 ? ExitCode::SomeFailed : ExitCode::Done;
}

#include "Cli.h"
#include "CliCommands.h"
#include "CliProject.h"
#include "StopSignals.h"
#include "StreamPrompter.h"
#include "Terminal.h"
#include "engine/SendSession.h"
#include "logs/ErrorLog.h"
#include "projects/AppSettings.h"

#include <QFile>

#include <chrono>

namespace {

bool isTerminal(QTextStream& stream)
{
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
        if (!force && m_shown && now - m_lastRewrite < std::chrono::milliseconds(100)) {
            return;
        }
        m_lastRewrite = now;
        m_shown = true;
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

// send PROJECT.brv [--yes]: the Send command without the window.
int runSend(CliContext& ctx)
{
    if (ctx.args.size() != 1) {
        ctx.err << "Usage: brevanto-cli send PROJECT.brv [--yes]" << Qt::endl;
        return ExitCode::Usage;
    }
    const Result<MailingProject> project = loadProjectForCli(ctx.args.first());
    if (!project) {
        ctx.err << project.error().description << Qt::endl;
        return ExitCode::Usage;
    }
    const AppSettings settings = loadSettingsForCli();

    SendSession session;
    session.publishMessage(project->message);
    session.publishSettings(settings);
    const std::unique_ptr<SendRun> run = session.newSendRun(project->source, project->fieldMap);
    StreamPrompter box(ctx.err, ctx.prompter);
    if (!run->validate(box)) {
        return ExitCode::Missing;
    }
    if (settings.smtpPasswordUndecryptable) {
        // Sending without it would only end in refused logins, or worse, unauthenticated sends.
        ctx.err << "The SMTP password stored in " << settingsFilePath()
                << " cannot be decrypted here (it was saved by another user or on another machine, or the "
                   "secret store is not reachable). Enter the password again in the Options dialog."
                << Qt::endl;
        return ExitCode::Usage;
    }
    if (!ctx.yes && !SendRun::askToBegin(ctx.prompter)) {
        if (!ctx.interactive) {
            ctx.err << "Not confirmed: there is no terminal to ask; give --yes to send without asking." << Qt::endl;
        }
        return ExitCode::NotConfirmed;
    }

    StatusPrinter printer(ctx.err, isTerminal(ctx.err));
    QObject::connect(run.get(), &SendRun::statusText, run.get(),
                     [&printer](int panel, const QString& text) { printer.status(panel, text); });
    SendSummary summary;
    {
        StopOnSignals stopOnSignals(*run);
        summary = run->run();
    }
    printer.endLine();

    ctx.err << "Sent " << summary.sent << ", failed " << summary.failed;
    if (summary.maybeDelivered > 0) {
        ctx.err << " (" << summary.maybeDelivered << " possibly delivered: the connection was lost before the "
                << "server's answer)";
    }
    ctx.err << ", skipped " << summary.skipped << "; " << summary.handled << " of " << summary.total
            << " records handled." << Qt::endl;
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

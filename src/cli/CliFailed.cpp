/*
 * Loads the project, looks up its last kept run and writes that run's failed records to standard
 * output. Everything that prevents this is told on standard error, so a redirected output holds
 * the CSV text or nothing.
 */
#include "Cli.h"
#include "CliCommands.h"
#include "CliProject.h"
#include "engine/FailedExport.h"
#include "engine/LastRun.h"

#include <QFileInfo>

// failed PROJECT.brv: the failed records of the project's last run as CSV, on standard output.
int runFailed(CliContext& ctx)
{
    if (ctx.args.size() != 1) {
        ctx.err << "Usage: brevanto-cli failed PROJECT.brv" << Qt::endl;
        return ExitCode::Usage;
    }
    const Result<MailingProject> project = loadProjectForCli(ctx.args.first());
    if (!project) {
        ctx.err << project.error().description << Qt::endl;
        return ExitCode::Usage;
    }
    // The absolute form is also what runSend hands to keepNewJournal, so the run is found from
    // whatever folder the command is given.
    const QString projectPath = QFileInfo(ctx.args.first()).absoluteFilePath();
    const std::optional<JournalInfo> last = LastRun::of(projectPath);
    if (!last) {
        ctx.err << "No run of " << projectPath << " has been kept." << Qt::endl;
        return ExitCode::NotConfirmed;
    }
    const Result<FailedExport> exported = FailedExport::make(*project, loadSettingsForCli(), last->path);
    if (!exported) {
        ctx.err << failureNumberText(exported.error().number) << ' ' << terminalText(exported.error().description)
                << Qt::endl;
        return ExitCode::ListFailed;
    }
    // Here the export itself succeeded but declined to give CSV, so this is tested before csv is
    // used.
    if (exported->refusal) {
        ctx.err << *exported->refusal << Qt::endl;
        return ExitCode::NotConfirmed;
    }
    ctx.out << exported->csv;
    ctx.out.flush();
    return ExitCode::Done;
}

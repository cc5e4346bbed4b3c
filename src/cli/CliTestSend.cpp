#include "Cli.h"
#include "CliCommands.h"
#include "CliProject.h"
#include "StreamPrompter.h"
#include "base/Blanks.h"
#include "engine/TestSend.h"
#include "engine/ValidateData.h"

// test-send PROJECT.brv --to ADDRESS: the Test Send command with the address given.
int runTestSend(CliContext& ctx)
{
    if (ctx.args.size() != 1 || trimBlanks(ctx.to).isEmpty()) {
        ctx.err << "Usage: brevanto-cli test-send PROJECT.brv --to ADDRESS" << Qt::endl;
        return ExitCode::Usage;
    }
    const Result<MailingProject> project = loadProjectForCli(ctx.args.first());
    if (!project) {
        ctx.err << project.error().description << Qt::endl;
        return ExitCode::Usage;
    }
    const AppSettings settings = loadSettingsForCli();
    StreamPrompter box(ctx.err, ctx.prompter);
    if (!ValidateData(*project, settings, false, box)) {
        return ExitCode::Missing;
    }
    // The record source is not read, so only the SMTP password matters. Sending without it would end
    // in a refused login at best.
    if (const QString problem = undecryptablePasswords(*project, settings, false); !problem.isEmpty()) {
        ctx.err << problem << Qt::endl;
        return ExitCode::Usage;
    }

    TestSendCallbacks callbacks;
    callbacks.status = [&ctx](int, const QString& text) { ctx.err << text << Qt::endl; };
    const std::optional<RecordOutcome> outcome
        = TestSend(project->message, settings, ctx.to, createSmtpMailComponent, callbacks);
    if (!outcome || outcome->status != RecordStatus::Successful) {
        if (outcome) {
            ctx.err << "Failed - " << terminalText(outcome->detail) << Qt::endl;
        }
        return ExitCode::SomeFailed;
    }
    return ExitCode::Done;
}

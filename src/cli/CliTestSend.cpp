#include "Cli.h"
#include "CliProject.h"
#include "engine/Blanks.h"
#include "engine/TestSend.h"
#include "engine/ValidateData.h"
#include "projects/AppSettings.h"

namespace {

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
    if (settings.smtpPasswordUndecryptable) {
        // Sending without it would only end in a refused login, or worse, an unauthenticated send.
        ctx.err << "The SMTP password stored in " << settingsFilePath()
                << " cannot be decrypted here (it was saved by another user or on another machine, or the "
                   "secret store is not reachable). Enter the password again in the Options dialog."
                << Qt::endl;
        return ExitCode::Usage;
    }

    TestSendCallbacks callbacks;
    callbacks.status = [&ctx](int, const QString& text) { ctx.err << text << Qt::endl; };
    const std::optional<RecordOutcome> outcome
        = TestSend(*project, settings, ctx.to, createSmtpMailComponent, callbacks);
    if (!outcome || outcome->status != RecordStatus::Successful) {
        if (outcome) {
            ctx.err << "Failed - " << terminalText(outcome->detail) << Qt::endl;
        }
        return ExitCode::SomeFailed;
    }
    return ExitCode::Done;
}

const CliCommandRegistration registration(QStringLiteral("test-send"), runTestSend);

} // namespace

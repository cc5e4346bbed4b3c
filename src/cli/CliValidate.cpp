#include "Cli.h"
#include "CliCommands.h"
#include "CliProject.h"
#include "StreamPrompter.h"
#include "engine/ValidateData.h"

// validate PROJECT.brv [--test]: the missing items, as the Send (or, with --test, the Test Send)
// command would list them, on standard output; nothing when nothing is missing.
int runValidate(CliContext& ctx)
{
    if (ctx.args.size() != 1) {
        ctx.err << "Usage: brevanto-cli validate PROJECT.brv [--test]" << Qt::endl;
        return ExitCode::Usage;
    }
    const Result<MailingProject> project = loadProjectForCli(ctx.args.first());
    if (!project) {
        ctx.err << project.error().description << Qt::endl;
        return ExitCode::Usage;
    }
    StreamPrompter box(ctx.out, ctx.prompter);
    return ValidateData(*project, loadSettingsForCli(), !ctx.test, box) ? ExitCode::Done : ExitCode::Missing;
}

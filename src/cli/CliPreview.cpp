/*
 * Has RecordPreview make the message for one record number and sorts the result into texts and
 * exit codes. The order of the tests matters: a preview that failed as a whole, a number the
 * source does not have, a skipped record, a message that cannot be made. The message is printed
 * only when none of these applies.
 */
#include "Cli.h"
#include "CliCommands.h"
#include "CliProject.h"
#include "engine/RecordPreview.h"

// preview PROJECT.brv --record N: the message record N would be sent, on standard output.
int runPreview(CliContext& ctx)
{
    bool isNumber = false;
    // An empty text is not a number, so a missing --record ends in the usage text just as "abc"
    // does; 0 and negative numbers pass this test.
    const qint32 number = ctx.record.toInt(&isNumber);
    if (ctx.args.size() != 1 || !isNumber) {
        ctx.err << "Usage: brevanto-cli preview PROJECT.brv --record N" << Qt::endl;
        return ExitCode::Usage;
    }
    const Result<MailingProject> project = loadProjectForCli(ctx.args.first());
    if (!project) {
        ctx.err << project.error().description << Qt::endl;
        return ExitCode::Usage;
    }
    const Result<RecordPreview> preview = RecordPreview::make(*project, loadSettingsForCli(), number);
    if (!preview) {
        ctx.err << failureNumberText(preview.error().number) << ' ' << terminalText(preview.error().description)
                << Qt::endl;
        return ExitCode::ListFailed;
    }
    if (!preview->exists) {
        ctx.err << "There is no record " << number << ": the source has " << preview->total << " records." << Qt::endl;
        return ExitCode::Usage;
    }
    if (preview->skipReason) {
        // What the run does with it is the answer: it is skipped, and why.
        ctx.out << "Record " << number << " is skipped (" << preview->address << "): " << *preview->skipReason
                << Qt::endl;
        return ExitCode::Done;
    }
    // Ends with the same exit code as a send run in which a record failed.
    if (preview->failure) {
        ctx.err << "The message of record " << number << " cannot be made: " << terminalText(*preview->failure)
                << Qt::endl;
        return ExitCode::SomeFailed;
    }
    ctx.out << QString::fromUtf8(preview->message);
    ctx.out.flush();
    return ExitCode::Done;
}

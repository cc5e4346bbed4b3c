/*
 * Turns the command line into a CliContext and hands it to one command's function, whose return
 * value becomes the exit code. A single pass over the arguments fills the option fields and
 * collects the remaining words; the first word is then looked up in the command table and the
 * others become the command's own arguments. The same table supplies the usage text. An option is
 * accepted here whichever command it stands with, so a command that cares about combinations, as
 * runSend does, checks them itself.
 */
#include "Cli.h"

#include "CliCommands.h"
#include "base/AppFolder.h"
#include "projects/ProfileFile.h"

namespace {

struct Command
{
    const char* name;
    int (*run)(CliContext&);
    const char* usage; // the command's line of the usage text
};

// Every command of the program, in the order the usage text lists them.
constexpr Command Commands[] = {
    {"validate", runValidate, "validate PROJECT.brv [--test]"},
    {"send", runSend,
     "send PROJECT.brv [--yes] [--resume [--resend-unknown] | --start-over | --retry-failed] "
     "[--outbox DIR]"},
    {"test-send", runTestSend, "test-send PROJECT.brv --to ADDRESS"},
    {"list", runList, "list databases|tables|fields|records PROJECT.brv"},
    {"preview", runPreview, "preview PROJECT.brv --record N"},
    {"failed", runFailed, "failed PROJECT.brv"},
};

const Command* findCommand(const QString& name)
{
    // The match is exact and case-sensitive, so "Send" is not found; the caller gets nullptr and
    // reports the unknown command.
    for (const Command& c : Commands) {
        if (name == QLatin1String(c.name)) {
            return &c;
        }
    }
    return nullptr;
}

void usage(QTextStream& s)
{
    s << "Usage: brevanto-cli [--app-folder DIR] COMMAND ...\n";
    for (const Command& c : Commands) {
        s << "  " << c.usage << "\n";
    }
}

} // namespace

int runCli(const QStringList& arguments, QTextStream& out, QTextStream& err, Prompter& prompter, bool interactive)
{
    // The initialisers follow the order of CliContext's fields, so a field added or moved there
    // needs the same change here.
    CliContext ctx {{},        out,   err,   prompter, interactive, false,     false,
                    QString(), false, false, false,    false,       QString(), QString()};
    QStringList words;
    // Options may stand anywhere on the line.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // This returns at once: later arguments are not looked at, while an --app-folder given
        // earlier has already taken effect.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage(out);
            return ExitCode::Done;
        } else if (a == QLatin1String("--version")) {
            out << "brevanto-cli " << BRV_VERSION << Qt::endl;
            return ExitCode::Done;
        } else if (a == QLatin1String("--yes")) {
            ctx.yes = true;
        } else if (a == QLatin1String("--test")) {
            ctx.test = true;
        } else if (a == QLatin1String("--resume")) {
            ctx.resume = true;
        } else if (a == QLatin1String("--start-over")) {
            ctx.startOver = true;
        } else if (a == QLatin1String("--resend-unknown")) {
            ctx.resendUnknown = true;
        } else if (a == QLatin1String("--retry-failed")) {
            ctx.retryFailed = true;
        } else if (a == QLatin1String("--app-folder") || a == QLatin1String("--to") || a == QLatin1String("--outbox")
                   || a == QLatin1String("--record")) {
            if (i + 1 >= arguments.size()) {
                err << a << " needs a value" << Qt::endl;
                usage(err);
                return ExitCode::Usage;
            }
            // The next argument is the value whatever it looks like, and ++i keeps the loop from
            // parsing it again as an option or a word.
            const QString value = arguments.at(++i);
            if (a == QLatin1String("--to")) {
                ctx.to = value;
            } else if (a == QLatin1String("--outbox")) {
                ctx.outbox = value;
            } else if (a == QLatin1String("--record")) {
                ctx.record = value;
            } else {
                // Set during parsing, before any command runs, because the commands load their
                // settings from the application folder.
                setAppFolderOverride(value);
            }
        } else if (a.startsWith(QLatin1String("--"))) {
            // Only a double dash makes an unknown option; a word such as "-x" is kept as an
            // ordinary word.
            err << "Unknown option " << a << Qt::endl;
            usage(err);
            return ExitCode::Usage;
        } else {
            words << a;
        }
    }
    // first() needs a non-empty list, hence the test before it; with no word at all only the usage
    // text is printed.
    const Command* command = words.isEmpty() ? nullptr : findCommand(words.first());
    if (command == nullptr) {
        if (!words.isEmpty()) {
            err << "Unknown command " << words.first() << Qt::endl;
        }
        usage(err);
        return ExitCode::Usage;
    }
    // For "list tables a.brv" this leaves "tables" and "a.brv".
    ctx.args = words.mid(1);
    const int rc = command->run(ctx);
    out.flush();
    err.flush();
    return rc;
}

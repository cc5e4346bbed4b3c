#include "Cli.h"

#include "base/AppFolder.h"
#include "projects/ProfileFile.h"

#include <QMap>

namespace {
QMap<QString, CliCommand>& commands()
{
    static QMap<QString, CliCommand> map;
    return map;
}

void usage(QTextStream& s)
{
    s << "Usage: brevanto-cli [--app-folder DIR] COMMAND ...\n"
         "  validate PROJECT.brv [--test]\n"
         "  send PROJECT.brv [--yes]\n"
         "  test-send PROJECT.brv --to ADDRESS\n"
         "  list databases|tables|fields PROJECT.brv\n";
}
} // namespace

CliCommandRegistration::CliCommandRegistration(const QString& name, CliCommand command)
{
    commands().insert(name, std::move(command));
}

int runCli(const QStringList& arguments, QTextStream& out, QTextStream& err, Prompter& prompter, bool interactive)
{
    CliContext ctx {{}, out, err, prompter, interactive, false, false, QString()};
    QStringList words;
    // Options may stand anywhere on the line.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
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
        } else if (a == QLatin1String("--app-folder") || a == QLatin1String("--to")) {
            if (i + 1 >= arguments.size()) {
                err << a << " needs a value" << Qt::endl;
                usage(err);
                return ExitCode::Usage;
            }
            const QString value = arguments.at(++i);
            if (a == QLatin1String("--to")) {
                ctx.to = value;
            } else {
                setAppFolderOverride(value);
            }
        } else if (a.startsWith(QLatin1String("--"))) {
            err << "Unknown option " << a << Qt::endl;
            usage(err);
            return ExitCode::Usage;
        } else {
            words << a;
        }
    }
    if (words.isEmpty() || !commands().contains(words.first())) {
        if (!words.isEmpty()) {
            err << "Unknown command " << words.first() << Qt::endl;
        }
        usage(err);
        return ExitCode::Usage;
    }
    ctx.args = words.mid(1);
    const int rc = commands().value(words.first())(ctx);
    out.flush();
    err.flush();
    return rc;
}

#include "engine/CoreInit.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brevanto"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRV_VERSION));
    initCore();

    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.contains(QStringLiteral("--version"))) {
        out << "brevanto-cli " << BRV_VERSION << Qt::endl;
        return 0;
    }
    out << "Usage: brevanto-cli [--app-folder DIR] COMMAND ...\n"
           "  validate PROJECT.brv [--test]\n"
           "  send PROJECT.brv [--yes]\n"
           "  test-send PROJECT.brv --to ADDRESS\n"
           "  list databases|tables|fields PROJECT.brv\n";
    return args.contains(QStringLiteral("--help")) ? 0 : 2;
}

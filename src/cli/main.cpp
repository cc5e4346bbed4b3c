/*
 * Sets up the Qt application and the core, then hands the arguments, both output streams and a
 * terminal prompter to runCli, whose result becomes the exit code.
 */
#include "Cli.h"
#include "Terminal.h"
#include "TerminalPrompter.h"
#include "base/CoreInit.h"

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
    QTextStream err(stderr);
    // Standard input decides, not output: a run whose output goes to a pipe can still be asked
    // questions.
    const bool interactive = isTerminal(0);
    TerminalPrompter prompter(interactive);
    // The first argument is the program itself and is dropped.
    return runCli(QCoreApplication::arguments().mid(1), out, err, prompter, interactive);
}

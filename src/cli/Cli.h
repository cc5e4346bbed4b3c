#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

class Prompter;

// Exit codes of brevanto-cli.
namespace ExitCode {
inline constexpr int Done = 0;
inline constexpr int Missing = 1; // validation found something missing
inline constexpr int Usage = 2; // usage error, or a project file that cannot be read
inline constexpr int ListFailed = 3; // a listing failed
inline constexpr int SomeFailed = 4; // the run ended and some messages failed
inline constexpr int EndedEarly = 5; // Stop, or a failure that ended the run
inline constexpr int NotConfirmed = 6;
} // namespace ExitCode

// What one command gets: its words (options already taken out), the two output streams, and
// the dialog layer (the terminal in the program, a script in tests).
struct CliContext
{
    QStringList args; // the command's own arguments, after the command name
    QTextStream& out; // results: validation text, listed names
    QTextStream& err; // status texts, counter, error messages
    Prompter& prompter;
    bool interactive = false; // a terminal is there to ask
    bool yes = false; // --yes
    bool test = false; // --test
    QString to; // --to ADDRESS
    bool resume = false; // --resume
    bool startOver = false; // --start-over
    bool resendUnknown = false; // --resend-unknown
    bool retryFailed = false; // --retry-failed
    QString outbox; // --outbox DIR
    QString record; // --record N
};

// Runs brevanto-cli with `arguments` (without the program name); returns the exit code.
int runCli(const QStringList& arguments, QTextStream& out, QTextStream& err, Prompter& prompter, bool interactive);

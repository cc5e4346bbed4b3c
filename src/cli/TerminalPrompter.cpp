/*
 * Turns each dialog into lines of plain text on standard error, which leaves standard output to
 * the command's own results. The calls that need an answer share readLine, whose nullopt means
 * that no line could be had, and each turns that into its own refusal: No, cancelled or -1. File
 * dialogs and exit prompts never ask and answer as if cancelled.
 */
#include "TerminalPrompter.h"

#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

TerminalPrompter::TerminalPrompter(bool interactive)
    : m_interactive(interactive)
{
}

// Gives nullopt without a terminal and also at the end of input or on a read error. A line left
// empty is still an answer and comes back as an empty text.
std::optional<QString> TerminalPrompter::readLine()
{
    if (!m_interactive) {
        return std::nullopt;
    }
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    return QString::fromStdString(line);
}

void TerminalPrompter::information(const QString&, const QString& text)
{
    QTextStream(stderr) << text << Qt::endl;
}

bool TerminalPrompter::question(const QString&, const QString& text)
{
    QTextStream err(stderr);
    // The prompt ends without a newline, so it needs the flush to be seen before the read blocks.
    err << text << " [y/N] " << Qt::flush;
    const auto answer = readLine();
    // Only "y" and "yes" agree, in either case and with blanks around them. An empty line, other
    // text or no answer at all is a No.
    return answer
        && (answer->trimmed().compare(QLatin1String("y"), Qt::CaseInsensitive) == 0
            || answer->trimmed().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0);
}

void TerminalPrompter::critical(const QString&, const QString& text)
{
    QTextStream(stderr) << text << Qt::endl;
}

std::optional<QString> TerminalPrompter::input(const QString&, const QString& prompt, const QString&)
{
    QTextStream(stderr) << prompt << ' ' << Qt::flush;
    return readLine();
}

QString TerminalPrompter::fileDialog(bool, const QString&, const QString&, const QString&, const QString& cancelValue)
{
    return cancelValue;
}

Prompter::ExitChoice TerminalPrompter::exitPrompt(const QString&, const QString&)
{
    return ExitChoice::Cancel;
}

int TerminalPrompter::choice(const QString&, const QString& text, const QStringList& buttons)
{
    QTextStream err(stderr);
    err << text << '\n';
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        err << "  " << (i + 1) << ") " << buttons.at(i) << '\n';
    }
    err << "Choose 1-" << buttons.size() << ": " << Qt::flush;
    const std::optional<QString> answer = readLine();
    if (!answer) {
        return -1;
    }
    const QString a = answer->trimmed();
    bool number = false;
    const int n = a.toInt(&number);
    // A number is settled by its range alone and is never tried as a caption: with three buttons
    // "2" gives index 1, while "0" and "4" give -1.
    if (number) {
        return n >= 1 && n <= buttons.size() ? n - 1 : -1;
    }
    // The first caption that fits wins: with "Save" and "Skip", "s" gives 0 and "sk" gives 1. The
    // test for an empty answer is needed because every caption starts with the empty text.
    for (qsizetype i = 0; i < buttons.size() && !a.isEmpty(); ++i) {
        if (buttons.at(i).startsWith(a, Qt::CaseInsensitive)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

#include "TerminalPrompter.h"

#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

TerminalPrompter::TerminalPrompter(bool interactive)
    : m_interactive(interactive)
{
}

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
    err << text << " [y/N] " << Qt::flush;
    const auto answer = readLine();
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

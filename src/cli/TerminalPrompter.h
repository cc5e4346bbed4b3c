#pragma once

#include "base/Prompter.h"

// The dialog layer on a terminal: boxes go to standard error, questions and the input box read a
// line from standard input. Without a terminal every question is answered No and every input
// box cancelled, so an unattended run never waits for an answer nobody can give.
class TerminalPrompter : public Prompter
{
public:
    explicit TerminalPrompter(bool interactive);

    void information(const QString& title, const QString& text) override;
    bool question(const QString& title, const QString& text) override;
    void critical(const QString& title, const QString& text) override;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) override;
    QString fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                       const QString& cancelValue) override;
    ExitChoice exitPrompt(const QString& title, const QString& text) override;
    // The buttons as a numbered list; the answer is a number or the start of a button's caption.
    int choice(const QString& title, const QString& text, const QStringList& buttons) override;

private:
    std::optional<QString> readLine();
    bool m_interactive;
};

#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The program's dialog layer: every message box, question, input box and file dialog the core
// asks for goes through one Prompter. The window implements it with Qt dialogs, the command line
// with the terminal, the tests with scripted answers.
class Prompter
{
public:
    enum class ExitChoice { Exit, SaveAndExit, Cancel };

    virtual ~Prompter() = default;

    // An information box with an OK button, titled with the program title.
    virtual void information(const QString& title, const QString& text) = 0;
    // A Yes/No question; true means Yes.
    virtual bool question(const QString& title, const QString& text) = 0;
    // A critical box with an OK button.
    virtual void critical(const QString& title, const QString& text) = 0;
    // The input box; std::nullopt when cancelled.
    virtual std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) = 0;
    // The one file dialog of the program. Returns cancelValue when the user cancels.
    virtual QString fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                               const QString& cancelValue)
        = 0;
    // The three-button exit prompt.
    virtual ExitChoice exitPrompt(const QString& title, const QString& text) = 0;
    // A question answered with one of `buttons` (the first is the default); returns the index of
    // the one chosen, or -1 when the box is closed without an answer.
    virtual int choice(const QString& title, const QString& text, const QStringList& buttons) = 0;
};

// The program title every box carries.
inline QString programTitle()
{
    return QStringLiteral("Brevanto");
}

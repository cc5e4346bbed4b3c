#pragma once

#include "base/Prompter.h"

#include <QMutex>
#include <QQueue>
#include <QStringList>

// Answers the program's dialogs from a script and records what each asked, so no modal dialog
// ever blocks a test. An unscripted question is answered No, an input box Cancel, a file dialog
// with its cancel value.
class ScriptedPrompter : public Prompter
{
public:
    struct Shown
    {
        QString kind; // "information", "question", "critical", "input", "file", "exit", "choice"
        QString title;
        QString text; // the message, the prompt, or a file dialog's filter
        QString folder = {}; // a file dialog's initial folder
        QString cancelValue = {}; // what a file dialog gives back on Cancel
        bool save = false; // a save dialog rather than an open dialog
    };

    void setNextAnswer(bool yes);
    void setNextInput(std::optional<QString> text);
    void setNextFileName(const QString& path);
    void setNextExitChoice(ExitChoice choice);
    // The index of the button the next choice takes (-1: the box closed); unscripted, -1.
    void setNextChoice(int index);

    QList<Shown> shown() const;
    void clear();

    void information(const QString& title, const QString& text) override;
    bool question(const QString& title, const QString& text) override;
    void critical(const QString& title, const QString& text) override;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) override;
    QString fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                       const QString& cancelValue) override;
    ExitChoice exitPrompt(const QString& title, const QString& text) override;
    // Recorded with the text, a line break and the buttons joined by " / ".
    int choice(const QString& title, const QString& text, const QStringList& buttons) override;

private:
    void record(const QString& kind, const QString& title, const QString& text);

    mutable QMutex m_mutex;
    QQueue<bool> m_answers;
    QQueue<std::optional<QString>> m_inputs;
    QQueue<QString> m_fileNames;
    QQueue<ExitChoice> m_exitChoices;
    QQueue<int> m_choices;
    QList<Shown> m_shown;
};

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
        QString kind; // "information", "question", "critical", "input", "file", "exit"
        QString title;
        QString text; // a file dialog's filter
        QString folder = {}; // a file dialog's initial folder
    };

    void setNextAnswer(bool yes);
    void setNextInput(std::optional<QString> text);
    void setNextFileName(const QString& path);
    void setNextExitChoice(ExitChoice choice);

    QList<Shown> shown() const;
    void clear();

    void information(const QString& title, const QString& text) override;
    bool question(const QString& title, const QString& text) override;
    void critical(const QString& title, const QString& text) override;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) override;
    QString fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                       const QString& cancelValue) override;
    ExitChoice exitPrompt(const QString& title, const QString& text) override;

private:
    void record(const QString& kind, const QString& title, const QString& text);

    mutable QMutex m_mutex;
    QQueue<bool> m_answers;
    QQueue<std::optional<QString>> m_inputs;
    QQueue<QString> m_fileNames;
    QQueue<ExitChoice> m_exitChoices;
    QList<Shown> m_shown;
};

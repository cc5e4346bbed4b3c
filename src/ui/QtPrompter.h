#pragma once

#include "base/Prompter.h"

#include <QList>
#include <QPointer>
#include <QQueue>

class QPrinter;
class QWidget;

// The dialog layer of the window: message boxes, the input box and the file dialogs as Qt
// dialogs over the main window. Tests queue the next answers, which are then given without
// showing a dialog, and read back what was asked, so no modal dialog ever blocks them.
class QtPrompter : public Prompter
{
public:
    struct Shown
    {
        QString kind; // "information", "question", "critical", "input", "file", "exit", "print"
        QString title;
        QString text;
    };

    explicit QtPrompter(QWidget* parent = nullptr);

    void setParentWidget(QWidget* parent) { m_parent = parent; }

    void setNextAnswer(bool yes) { m_answers.enqueue(yes); }
    void setNextInput(std::optional<QString> text) { m_inputs.enqueue(std::move(text)); }
    void setNextFileName(const QString& path) { m_fileNames.enqueue(path); }
    void setNextExitChoice(ExitChoice choice) { m_exitChoices.enqueue(choice); }
    // The next print dialog prints to this PDF file; an empty name cancels it.
    void setNextPrintFile(const QString& pdfPath) { m_printFiles.enqueue(pdfPath); }
    // Information and critical boxes are only recorded, not shown, while this is on.
    void setSuppressBoxes(bool on) { m_suppressBoxes = on; }
    QList<Shown> shown() const { return m_shown; }
    void clearShown() { m_shown.clear(); }

    void information(const QString& title, const QString& text) override;
    bool question(const QString& title, const QString& text) override;
    void critical(const QString& title, const QString& text) override;
    std::optional<QString> input(const QString& title, const QString& prompt, const QString& defaultText) override;
    QString fileDialog(bool save, const QString& initialFolder, const QString& title, const QString& filter,
                       const QString& cancelValue) override;
    ExitChoice exitPrompt(const QString& title, const QString& text) override;
    // The system print dialog for `printer`; false when cancelled.
    bool printDialog(QPrinter* printer);

private:
    QPointer<QWidget> m_parent;
    QQueue<bool> m_answers;
    QQueue<std::optional<QString>> m_inputs;
    QQueue<QString> m_fileNames;
    QQueue<ExitChoice> m_exitChoices;
    QQueue<QString> m_printFiles;
    QList<Shown> m_shown;
    bool m_suppressBoxes = false;
};

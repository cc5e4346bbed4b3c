#pragma once

#include "base/Prompter.h"

#include <QList>
#include <QPointer>
#include <QQueue>
#include <QWidget>

class QPrinter;

// The dialog layer of the window: message boxes, the input box and the file dialogs as Qt
// dialogs over the main window. Tests queue the next answers, which are then given without
// showing a dialog, and read back what was asked, so no modal dialog ever blocks them.
class QtPrompter : public Prompter
{
public:
    struct Shown
    {
        QString kind; // "information", "question", "critical", "input", "file", "exit", "choice", "print"
        QString title;
        QString text; // the message, the prompt, or a file dialog's filter
        QString folder = {}; // a file dialog's initial folder
        QString cancelValue = {}; // what a file dialog gives back on Cancel
    };

    explicit QtPrompter(QWidget* parent = nullptr);

    void setParentWidget(QWidget* parent) { m_parent = parent; }

    void setNextAnswer(bool yes) { m_answers.enqueue(yes); }
    void setNextInput(std::optional<QString> text) { m_inputs.enqueue(std::move(text)); }
    void setNextFileName(const QString& path) { m_fileNames.enqueue(path); }
    void setNextExitChoice(ExitChoice choice) { m_exitChoices.enqueue(choice); }
    void setNextChoice(int index) { m_choices.enqueue(index); }
    // The next print dialog prints to this PDF file; an empty name cancels it.
    void setNextPrintFile(const QString& pdfPath) { m_printFiles.enqueue(pdfPath); }
    // Information and critical boxes are only recorded, not shown, while this is on; a question
    // or dialog with no answer queued is taken as cancelled (with a warning) instead of shown.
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
    int choice(const QString& title, const QString& text, const QStringList& buttons) override;

    // The program's filters list description and pattern pairs between bars ("Text Files
    // (*.txt)|*.txt"); a Qt file dialog takes "description (patterns)" entries between double
    // semicolons. A filter without a bar is taken as it is.
    static QString qtFilter(const QString& filter);
    // The system print dialog for `printer`; false when cancelled.
    bool printDialog(QPrinter* printer);

private:
    bool unanswered() const;

    QPointer<QWidget> m_parent;
    QQueue<bool> m_answers;
    QQueue<std::optional<QString>> m_inputs;
    QQueue<QString> m_fileNames;
    QQueue<ExitChoice> m_exitChoices;
    QQueue<int> m_choices;
    QQueue<QString> m_printFiles;
    QList<Shown> m_shown;
    bool m_suppressBoxes = false;
    // The dialog's file name is kept from one use to the next, as one common dialog would keep it.
    QString m_lastFileName;
};

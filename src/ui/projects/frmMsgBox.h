#pragma once

#include "base/Prompter.h"

#include <QDialog>

class QLabel;
class QPushButton;

// The exit prompt: the message beside a question icon and three buttons, Exit, Save & Exit and
// Cancel. The answer is the index of the button pressed; closing the prompt any other way
// (its close box, Escape) answers Cancel.
class frmMsgBox : public QDialog
{
    Q_OBJECT

public:
    frmMsgBox(const QString& title, const QString& message, QWidget* parent = nullptr);

    Prompter::ExitChoice choice() const { return m_choice; }
    QPushButton* button(int index) const;

    // Shows the prompt modally and returns the answer.
    static Prompter::ExitChoice ask(const QString& title, const QString& message, QWidget* parent);

private:
    QLabel* m_message = nullptr;
    QPushButton* m_buttons[3] = {};
    Prompter::ExitChoice m_choice = Prompter::ExitChoice::Cancel;
};

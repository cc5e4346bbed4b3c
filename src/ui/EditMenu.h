#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QWidget;

// The Edit menu of the window: Cut, Copy, Paste and Select All act on the control that has the
// keyboard focus, through the clipboard's plain text. Text boxes work on their selection, combo
// boxes with an edit field on their whole text; every other control is left alone. The enabled
// state of Cut, Copy and Paste is worked out each time the menu opens and kept until the next time.
class EditMenu : public QObject
{
    Q_OBJECT

public:
    // How the edit commands see a control.
    enum class ControlKind {
        TextBox, // a single- or multi-line text field
        MaskedBox, // a text field that shows "*" for each character (passwords)
        ComboBox, // a drop-down list with an edit field; its whole text counts
        Other, // buttons, option buttons, the attachment lists, ...
    };

    // `window` is the form whose focused control the commands act on.
    EditMenu(QWidget* window, QMenu* menu, QAction* cut, QAction* copy, QAction* paste, QAction* selectAll);

    static ControlKind kindOf(const QWidget* control);
    // The control of the window that has the keyboard focus; for the edit field of a combo box,
    // the combo box.
    QWidget* focusedControl() const;

    void UpdateEditMenu();
    void Cut();
    void Copy();
    void Paste();
    void SelectAll();

private:
    QPointer<QWidget> m_window;
    QAction* m_cut = nullptr;
    QAction* m_copy = nullptr;
    QAction* m_paste = nullptr;
};

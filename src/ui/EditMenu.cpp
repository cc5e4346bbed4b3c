/*
 * Carries out the Edit menu's commands on whichever control has the focus. The constructor wires
 * the menu and its actions to the methods below; each of these asks focusedControl() for the
 * control and kindOf() for how to treat it. The free helpers then do the reading, replacing and
 * selecting for each editor class. The system clipboard is the only place where text is kept
 * between commands.
 */
#include "EditMenu.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextDocumentFragment>
#include <QTextEdit>

namespace {

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

// A multi-line editor takes line breaks as its own; the clipboard may hold CR LF or a lone CR.
QString withNewLines(QString text)
{
    // The pairs must go first: "a\r\nb" becomes "a\nb", whereas replacing lone CRs first would
    // make it "a\n\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The selected text of a text box, line breaks as "\n".
QString selectedText(QWidget* box)
{
    if (auto* line = qobject_cast<QLineEdit*>(box)) {
        return line->selectedText();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) {
        // Goes through the fragment because QTextCursor::selectedText() separates paragraphs with
        // U+2029 instead of "\n".
        return plain->textCursor().selection().toPlainText();
    }
    if (auto* rich = qobject_cast<QTextEdit*>(box)) {
        return rich->textCursor().selection().toPlainText();
    }
    return QString();
}

// A control that is none of the three editor classes, or null, counts as read-only, so callers
// leave it unchanged.
bool isReadOnly(const QWidget* box)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(box)) {
        return line->isReadOnly();
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(box)) {
        return plain->isReadOnly();
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(box)) {
        return rich->isReadOnly();
    }
    return true;
}

// Replaces the selection of a text box by `text`; with no selection, inserts it at the caret.
void replaceSelection(QWidget* box, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(box)) {
        // insert() deletes the selection first, so an empty text simply removes it, which is what
        // Cut relies on.
        line->insert(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) {
        // textCursor() returns a copy. Inserting through it edits the document itself, and handing
        // it back puts the caret after the new text.
        QTextCursor cursor = plain->textCursor();
        cursor.insertText(withNewLines(text));
        plain->setTextCursor(cursor);
    } else if (auto* rich = qobject_cast<QTextEdit*>(box)) {
        QTextCursor cursor = rich->textCursor();
        cursor.insertText(withNewLines(text));
        rich->setTextCursor(cursor);
    }
}

void selectAllOf(QWidget* box)
{
    if (auto* line = qobject_cast<QLineEdit*>(box)) {
        line->selectAll();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) {
        plain->selectAll();
    } else if (auto* rich = qobject_cast<QTextEdit*>(box)) {
        rich->selectAll();
    }
}

} // namespace

// The menu is the parent and so owns this object. The Select All action is connected but not
// stored, because its enabled state is never changed here.
EditMenu::EditMenu(QWidget* window, QMenu* menu, QAction* cut, QAction* copy, QAction* paste, QAction* selectAll)
    : QObject(menu)
    , m_window(window)
    , m_cut(cut)
    , m_copy(copy)
    , m_paste(paste)
{
    connect(menu, &QMenu::aboutToShow, this, &EditMenu::UpdateEditMenu);
    connect(cut, &QAction::triggered, this, &EditMenu::Cut);
    connect(copy, &QAction::triggered, this, &EditMenu::Copy);
    connect(paste, &QAction::triggered, this, &EditMenu::Paste);
    connect(selectAll, &QAction::triggered, this, &EditMenu::SelectAll);
}

EditMenu::ControlKind EditMenu::kindOf(const QWidget* control)
{
    if (control == nullptr) {
        return ControlKind::Other;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
        // The attachment lists ("icmb", image combos) are lists of files, not text fields.
        const bool imageCombo = combo->objectName().startsWith(QLatin1String("icmb"));
        // A combo box without an edit field has no text to edit and falls under Other, like the
        // attachment lists.
        return combo->isEditable() && !imageCombo ? ControlKind::ComboBox : ControlKind::Other;
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(control)) {
        // Every echo mode but Normal counts as masked, including the one that shows nothing at
        // all.
        return line->echoMode() == QLineEdit::Normal ? ControlKind::TextBox : ControlKind::MaskedBox;
    }
    if (qobject_cast<const QPlainTextEdit*>(control) != nullptr || qobject_cast<const QTextEdit*>(control) != nullptr) {
        return ControlKind::TextBox;
    }
    return ControlKind::Other;
}

QWidget* EditMenu::focusedControl() const
{
    // The QPointer turns null by itself when the window is destroyed before the menu.
    if (m_window == nullptr) {
        return nullptr;
    }
    // Asks the window rather than the application: the window remembers its focus child even while
    // the open menu has the keyboard.
    QWidget* focused = m_window->focusWidget();
    if (focused == nullptr) {
        return nullptr;
    }
    // The edit field of a combo box and the viewport of a multi-line editor stand for their owner.
    QWidget* parent = focused->parentWidget();
    // Without this step the inner QLineEdit would count as a TextBox, and Cut would take its
    // selection instead of the combo box's whole text.
    if (qobject_cast<QLineEdit*>(focused) != nullptr && qobject_cast<QComboBox*>(parent) != nullptr) {
        return parent;
    }
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent); area != nullptr && area->viewport() == focused) {
        return parent;
    }
    return focused;
}

// Runs just before the menu shows. The state set here can be out of date by the time an action is
// triggered in another way, such as by a shortcut, so the commands classify the control again
// themselves.
void EditMenu::UpdateEditMenu()
{
    QWidget* control = focusedControl();
    switch (kindOf(control)) {
    case ControlKind::TextBox: {
        const bool selection = !selectedText(control).isEmpty();
        // A read-only box (the file names of step 1, filled by Browse) gives its text but never
        // loses it: Cut would change the file without the lists that belong to it.
        m_cut->setEnabled(selection && !isReadOnly(control));
        m_copy->setEnabled(selection);
        break;
    }
    case ControlKind::MaskedBox:
        m_cut->setEnabled(false);
        m_copy->setEnabled(false);
        break;
    case ControlKind::ComboBox: {
        // No selection is needed, since Cut and Copy take the whole text of a combo box.
        const bool text = !qobject_cast<QComboBox*>(control)->currentText().isEmpty();
        m_cut->setEnabled(text);
        m_copy->setEnabled(text);
        break;
    }
    case ControlKind::Other:
        // Cut and Copy keep the state of the last opening.
        break;
    }
    // Depends on the clipboard alone, whatever has the focus; Paste() itself decides whether the
    // control takes the text.
    m_paste->setEnabled(!clipboard()->text().isEmpty());
}

void EditMenu::Cut()
{
    // Emptied before the control is looked at, so a Cut on a password field or a button leaves no
    // text on the clipboard.
    clipboard()->clear();
    QWidget* control = focusedControl();
    switch (kindOf(control)) {
    case ControlKind::TextBox:
        clipboard()->setText(selectedText(control));
        // A read-only box still gives its text, which makes Cut act like Copy there.
        if (!isReadOnly(control)) {
            replaceSelection(control, QString());
        }
        break;
    case ControlKind::ComboBox: {
        auto* combo = qobject_cast<QComboBox*>(control);
        clipboard()->setText(combo->currentText());
        // Changes the edit field only; the items of the list stay.
        combo->setEditText(QString());
        break;
    }
    case ControlKind::MaskedBox: // a password never reaches the clipboard
    case ControlKind::Other:
        break;
    }
}

void EditMenu::Copy()
{
    clipboard()->clear();
    QWidget* control = focusedControl();
    switch (kindOf(control)) {
    case ControlKind::TextBox:
        clipboard()->setText(selectedText(control));
        break;
    case ControlKind::ComboBox:
        clipboard()->setText(qobject_cast<QComboBox*>(control)->currentText());
        break;
    case ControlKind::MaskedBox: // a password never reaches the clipboard
    case ControlKind::Other:
        break;
    }
}

void EditMenu::Paste()
{
    QWidget* control = focusedControl();
    const QString text = clipboard()->text();
    switch (kindOf(control)) {
    case ControlKind::TextBox:
    // A password field may receive text; it is only reading it out that Cut and Copy refuse.
    case ControlKind::MaskedBox:
        if (!isReadOnly(control)) {
            replaceSelection(control, text);
        }
        break;
    case ControlKind::ComboBox:
        // Replaces the whole text, unlike a text box, where the paste goes in at the caret or over
        // the selection.
        qobject_cast<QComboBox*>(control)->setEditText(text);
        break;
    case ControlKind::Other:
        break;
    }
}

void EditMenu::SelectAll()
{
    QWidget* control = focusedControl();
    switch (kindOf(control)) {
    case ControlKind::TextBox:
    case ControlKind::MaskedBox:
        selectAllOf(control);
        break;
    case ControlKind::ComboBox:
        // lineEdit() is null for a combo box that is not editable. kindOf() already sorts those
        // out, so this is a second guard.
        if (QLineEdit* edit = qobject_cast<QComboBox*>(control)->lineEdit()) {
            edit->selectAll();
        }
        break;
    case ControlKind::Other:
        break;
    }
}

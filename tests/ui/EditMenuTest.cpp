/*
 * Drives the Edit menu of the real main window through its actions and checks the controls and the
 * clipboard afterwards. Two tables carry most of the cases: one for which items are enabled once
 * the menu has opened, one for what each item does when triggered. In both, a row names a control,
 * which is brought into view and focused, then given its text and selection before the menu acts.
 * The clipboard is shared by the whole process, so each test starts and ends with it cleared.
 */
#include "ui/EditMenu.h"

#include "support/Scratch.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <gtest/gtest.h>
#include <optional>

namespace {

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

// The text a control shows: a text box's text, a combo box's whole text.
QString textOf(QWidget* control)
{
    if (auto* line = qobject_cast<QLineEdit*>(control)) {
        return line->text();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        return plain->toPlainText();
    }
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        return combo->currentText();
    }
    return QString();
}

// The selected part of what textOf gives. A combo box without an edit field has no selection to
// report, and other kinds of control give an empty string.
QString selectedTextOf(QWidget* control)
{
    if (auto* line = qobject_cast<QLineEdit*>(control)) {
        return line->selectedText();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        // QTextCursor marks a line break in a selection with U+2029 instead of a newline; without
        // the replacement "one\ntwo" in a table row would never match.
        return plain->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    }
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        return combo->lineEdit() != nullptr ? combo->lineEdit()->selectedText() : QString();
    }
    return QString();
}

// Sets a control's text and selection as the user would leave them: `length` characters selected
// from `start`; a length of 0 leaves only the caret at `start`.
void prepare(QWidget* control, const QString& text, int start, int length)
{
    if (auto* line = qobject_cast<QLineEdit*>(control)) {
        line->setText(text);
        // Moving the caret drops any selection, so it has to come before setSelection.
        line->setCursorPosition(start);
        if (length > 0) {
            line->setSelection(start, length);
        }
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        plain->setPlainText(text);
        QTextCursor cursor = plain->textCursor();
        cursor.setPosition(start);
        // The anchor stays at `start` while the position moves on. With a length of 0 both
        // coincide, which leaves a caret and no selection.
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        plain->setTextCursor(cursor);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // A combo box that is not editable has no line edit and is left as it is, so a row for one
        // has to expect the text it already shows.
        if (QLineEdit* edit = combo->lineEdit()) {
            combo->setEditText(text);
            edit->setCursorPosition(start);
            if (length > 0) {
                edit->setSelection(start, length);
            }
        }
    }
}

// Gives each test a fresh main window with message boxes suppressed, and the helpers that bring a
// control into focus and open the menu.
class EditMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scratch.makeAppFolder();
        window = std::make_unique<frmMain>();
        window->prompter().setSuppressBoxes(true);
        window->show();
        window->activateWindow();
        // Rows with an empty clipboard text rely on this: they put nothing on the clipboard
        // themselves, so text from an earlier test would enable Paste.
        clipboard()->clear();
    }
    void TearDown() override { clipboard()->clear(); }

    QAction* action(const char* name) const { return child<QAction>(window.get(), QLatin1String(name)); }

    // Shows the control's step (and source frame) and gives it the keyboard focus.
    QWidget* focus(const QString& name)
    {
        auto* control = child<QWidget>(window.get(), name);
        if (control == nullptr) {
            return nullptr;
        }
        // Controls inside Frame1_1 belong to step 2, all others are looked for on step 1.
        window->ShowStep(child<QWidget>(window.get(), QStringLiteral("Frame1_1"))->isAncestorOf(control) ? 2 : 1);
        // A box of another source kind: that kind is chosen, which shows its frame.
        for (QWidget* w = control->parentWidget(); w != nullptr; w = w->parentWidget()) {
            const QString frame = w->objectName();
            if (frame.startsWith(QLatin1String("frDatabaseInfo_")) && !w->isVisibleTo(window.get())) {
                // The last character of the frame's name picks the option button: a box inside
                // "frDatabaseInfo_2" needs "optDatabaseType_2". One character is taken, so this
                // works for a single-digit index.
                child<QRadioButton>(window.get(), QStringLiteral("optDatabaseType_") + frame.right(1))->click();
                w->setVisible(true);
            }
        }
        control->setEnabled(true); // the field-map lists wait for a column listing otherwise
        // Comes after the step, the frame and the enabling, since Qt gives no focus to a disabled
        // widget and a hidden one cannot hold it.
        control->setFocus(Qt::OtherFocusReason);
        // In an editable combo box the inner line edit may be the widget that has the focus, so a
        // descendant counts too. EXPECT is used because gtest's ASSERT macros need a function
        // returning void; on a timeout the failure is recorded and the control is still returned.
        EXPECT_TRUE(waitUntil([&] {
            return window->focusWidget() == control || control->isAncestorOf(window->focusWidget());
        })) << name.toStdString()
            << " did not take the focus";
        return control;
    }

    // Opens the Edit menu as the user does (its state is worked out as it opens) and closes it.
    void openEditMenu()
    {
        auto* menu = child<QMenu>(window.get(), QStringLiteral("mnu_Edit"));
        // popup() returns at once, where exec() would block until the menu closes. It emits
        // aboutToShow before the menu appears, and hiding the menu afterwards leaves the actions'
        // enabled states to be checked.
        menu->popup(window->mapToGlobal(QPoint(10, 10)));
        EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        menu->hide();
    }

    // Members are destroyed in reverse order, so the window goes before the scratch folder it was
    // created after.
    Scratch scratch;
    std::unique_ptr<frmMain> window;
};

// ---- the menu's state when it opens: control kind x selection x clipboard ----------------------

struct StateRow
{
    // The first six fields describe the situation before the opening, `before` the state left by
    // an earlier one, and the last three the expected result. Fields left out at the end of a row
    // take the defaults, which expect all three items disabled.
    const char* name;
    const char* control;
    const char* text;
    int start = 0;
    int length = 0;
    const char* clipboard = ""; // nullptr: a picture and no text
    std::optional<bool> before = std::nullopt; // Cut and Copy as the last opening left them
    bool cut = false;
    bool copy = false;
    bool paste = false;
};

// gtest finds this by argument-dependent lookup and uses it to describe the parameter of a failed
// test; otherwise it would dump the struct's bytes.
void PrintTo(const StateRow& row, std::ostream* os)
{
    *os << row.name;
}

class EditMenuStateTest : public EditMenuTest, public ::testing::WithParamInterface<StateRow>
{
};

TEST_P(EditMenuStateTest, OpeningTheMenuSetsCutCopyAndPaste)
{
    const StateRow row = GetParam();
    QWidget* control = focus(QLatin1String(row.control));
    ASSERT_NE(control, nullptr);
    prepare(control, QString::fromUtf8(row.text), row.start, row.length);
    // The null case must be tested first, as the next branch reads the first character. An empty
    // string matches neither branch and keeps the clipboard cleared by SetUp.
    if (row.clipboard == nullptr) {
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        clipboard()->setImage(picture);
    } else if (*row.clipboard != '\0') {
        clipboard()->setText(QString::fromUtf8(row.clipboard));
    }
    // For text and combo boxes a given `before` is the opposite of the expected result, so the
    // opening has to change it. For other controls it equals the result, which shows that the
    // opening left Cut and Copy alone.
    if (row.before) {
        action("mnu_Edit_Cut")->setEnabled(*row.before);
        action("mnu_Edit_Copy")->setEnabled(*row.before);
    }
    action("mnu_Edit_Paste")->setEnabled(!row.paste); // the opening must change it
    action("mnu_Edit_SelectAll")->setEnabled(true);

    openEditMenu();

    EXPECT_EQ(action("mnu_Edit_Cut")->isEnabled(), row.cut);
    EXPECT_EQ(action("mnu_Edit_Copy")->isEnabled(), row.copy);
    EXPECT_EQ(action("mnu_Edit_Paste")->isEnabled(), row.paste);
    EXPECT_TRUE(action("mnu_Edit_SelectAll")->isEnabled());
    EXPECT_EQ(textOf(control), QString::fromUtf8(row.text)) << "opening the menu changes nothing";
}

using S = StateRow;
// Start and length count characters from 0, with a line break as one: in "one\ntwo", 2 and 3
// select "e\nt". A picture on the clipboard leaves Paste disabled, since only text counts.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EditMenuStateTest,
    ::testing::Values(
        // Text boxes: Cut and Copy follow the selection.
        S {"SubjectWithSelection", "txtSubject", "Hello world", 6, 5, "x", {}, true, true, true},
        S {"SubjectCaretOnly", "txtSubject", "Hello world", 5, 0, "x", {}, false, false, true},
        S {"EmptySubjectEmptyClipboard", "txtSubject", "", 0, 0, "", true, false, false, false},
        S {"BodyWithSelectionAcrossLines", "txtBody", "one\ntwo", 2, 3, "", {}, true, true, false},
        S {"BodyCaretOnly", "txtBody", "one\ntwo", 4, 0, "y", true, false, false, true},
        S {"FromWithSelectionPictureOnClipboard", "txtFrom", "ann@example.org", 0, 3, nullptr, {}, true, true, false},
        // A masked box never offers its text, selected or not.
        S {"PasswordWithSelection", "txtSQLPassword", "secret", 0, 6, "z", true, false, false, true},
        S {"PasswordCaretOnly", "txtSQLPassword", "secret", 6, 0, "", true, false, false, false},
        // A read-only file box gives its text (Copy) but keeps it (no Cut).
        S {"ReadOnlyFileBoxWithSelection", "txtAccessFileName", "/data/contacts.mdb", 6, 8, "", {}, false, true, false},
        // Combo boxes: their whole text counts; the selection does not.
        S {"ServerListWithText", "cmbSQLServerName", "sqlhost", 7, 0, "", {}, true, true, false},
        S {"ServerListWithPartSelected", "cmbSQLServerName", "sqlhost", 0, 3, "w", {}, true, true, true},
        S {"EmptyServerList", "cmbSQLServerName", "", 0, 0, "w", true, false, false, true},
        S {"FieldMapListWithColumnName", "cmbToAddress", "Email", 5, 0, "", false, true, true, false},
        // Any other control: Cut and Copy carry over from the last opening.
        S {"ButtonCarriesEnabled", "cmdNextStep", "", 0, 0, "v", true, true, true, true},
        S {"ButtonCarriesDisabled", "cmdNextStep", "", 0, 0, "", false, false, false, false},
        S {"OptionButtonCarriesEnabled", "optDatabaseType_0", "", 0, 0, "", true, true, true, false},
        S {"AttachmentListIsNoTextBox", "icmbAttachment", "", 0, 0, "u", true, true, true, true}));

// ---- what each command does -------------------------------------------------------------------

struct CommandRow
{
    // Both optional fields tell "not there" from "empty". A missing `selectedAfter` skips the
    // check of the selection, while "" demands that nothing is selected.
    const char* name;
    const char* control;
    const char* text;
    int start;
    int length;
    const char* clipboardBefore;
    const char* command; // the menu item
    const char* textAfter;
    std::optional<const char*> clipboardAfter; // nullopt: the clipboard holds no text
    std::optional<const char*> selectedAfter = std::nullopt;
};

void PrintTo(const CommandRow& row, std::ostream* os)
{
    *os << row.name;
}

class EditCommandTest : public EditMenuTest, public ::testing::WithParamInterface<CommandRow>
{
};

// Triggers the action directly without opening the menu, so each command has to cope with a
// control for which the menu would have disabled it, such as Copy without a selection.
TEST_P(EditCommandTest, ActsOnTheFocusedControl)
{
    const CommandRow row = GetParam();
    QWidget* control = focus(QLatin1String(row.control));
    ASSERT_NE(control, nullptr);
    prepare(control, QString::fromUtf8(row.text), row.start, row.length);
    if (*row.clipboardBefore != '\0') {
        clipboard()->setText(QString::fromUtf8(row.clipboardBefore));
    }
    QAction* item = action(row.command);
    // A disabled QAction ignores trigger(), and the row would then test nothing.
    item->setEnabled(true); // as an earlier opening of the menu may have left it
    item->trigger();

    EXPECT_EQ(textOf(control), QString::fromUtf8(row.textAfter));
    if (row.clipboardAfter) {
        EXPECT_EQ(clipboard()->text(), QString::fromUtf8(*row.clipboardAfter));
    } else {
        // Where the row put "old" on the clipboard, this proves that the command emptied it. In
        // the Select All rows without clipboard text, it proves that the command put nothing
        // there.
        EXPECT_TRUE(clipboard()->text().isEmpty()) << clipboard()->text().toStdString();
    }
    if (row.selectedAfter) {
        EXPECT_EQ(selectedTextOf(control), QString::fromUtf8(*row.selectedAfter));
    }
    // The command must not move the focus away; for a combo box its inner line edit counts as
    // well.
    EXPECT_TRUE(window->focusWidget() == control || control->isAncestorOf(window->focusWidget()));
}

using C = CommandRow;
// In CutAcrossLines, 7 characters from position 2 of "one\ntwo\nthree" are "e\ntwo\nt", so "on"
// and "hree" join to "onhree". PasteLinesFromAnotherProgram shows that the box turns "\r\n" into
// one line break while the clipboard keeps its own text.
INSTANTIATE_TEST_SUITE_P(
    Commands, EditCommandTest,
    ::testing::Values(
        // Text boxes work on the selection.
        C {"CutSubject", "txtSubject", "Hello world", 5, 6, "old", "mnu_Edit_Cut", "Hello", " world", ""},
        C {"CopySubject", "txtSubject", "Hello world", 0, 5, "old", "mnu_Edit_Copy", "Hello world", "Hello", "Hello"},
        C {"CopyWithoutSelectionEmptiesTheClipboard", "txtSubject", "Hello", 2, 0, "old", "mnu_Edit_Copy", "Hello",
           std::nullopt},
        C {"PasteOverSelection", "txtSubject", "Hello world", 6, 5, "there", "mnu_Edit_Paste", "Hello there", "there"},
        C {"PasteAtCaret", "txtFrom", "annexample.org", 3, 0, "@", "mnu_Edit_Paste", "ann@example.org", "@"},
        C {"CutAcrossLines", "txtBody", "one\ntwo\nthree", 2, 7, "", "mnu_Edit_Cut", "onhree", "e\ntwo\nt"},
        C {"PasteLinesFromAnotherProgram", "txtBody", "Dear ,", 5, 0, "Ann\r\nand Bob", "mnu_Edit_Paste",
           "Dear Ann\nand Bob,", "Ann\r\nand Bob"},
        C {"SelectAllOfBody", "txtBody", "one\ntwo", 1, 0, "", "mnu_Edit_SelectAll", "one\ntwo", std::nullopt,
           "one\ntwo"},
        // A masked box: a password never reaches the clipboard, but one can be pasted in.
        C {"CutPassword", "txtSQLPassword", "secret", 0, 6, "old", "mnu_Edit_Cut", "secret", std::nullopt},
        C {"CopyPassword", "txtSQLPassword", "secret", 0, 6, "old", "mnu_Edit_Copy", "secret", std::nullopt},
        C {"PastePassword", "txtSQLPassword", "", 0, 0, "s3cret", "mnu_Edit_Paste", "s3cret", "s3cret"},
        // A read-only file box keeps its text.
        C {"CutReadOnlyCopies", "txtAccessFileName", "/data/contacts.mdb", 6, 8, "", "mnu_Edit_Cut",
           "/data/contacts.mdb", "contacts"},
        C {"PasteIntoReadOnlyDoesNothing", "txtAccessFileName", "/data/contacts.mdb", 0, 0, "x", "mnu_Edit_Paste",
           "/data/contacts.mdb", "x"},
        // Combo boxes: the whole text, whatever is selected.
        C {"CutFieldMapColumn", "cmbToAddress", "Email", 1, 2, "old", "mnu_Edit_Cut", "", "Email"},
        C {"CopyServerName", "cmbSQLServerName", "sqlhost", 0, 3, "old", "mnu_Edit_Copy", "sqlhost", "sqlhost"},
        C {"PasteReplacesTheWholeText", "cmbFirstName", "First", 0, 2, "GivenName", "mnu_Edit_Paste", "GivenName",
           "GivenName"},
        C {"SelectAllOfCombo", "cmbLastName", "Surname", 3, 0, "", "mnu_Edit_SelectAll", "Surname", std::nullopt,
           "Surname"},
        // Any other control: Cut and Copy empty the clipboard, Paste and Select All do nothing.
        C {"CutWithButtonEmptiesClipboard", "cmdNextStep", "", 0, 0, "kept?", "mnu_Edit_Cut", "", std::nullopt},
        C {"CopyWithButtonEmptiesClipboard", "cmdNextStep", "", 0, 0, "kept?", "mnu_Edit_Copy", "", std::nullopt},
        C {"PasteWithButtonDoesNothing", "cmdNextStep", "", 0, 0, "kept", "mnu_Edit_Paste", "", "kept"},
        C {"SelectAllWithButtonDoesNothing", "cmdNextStep", "", 0, 0, "kept", "mnu_Edit_SelectAll", "", "kept"}));

// The kind decides which rules of the tables above apply. Being a QComboBox is not enough for
// ComboBox: the attachment list counts as Other, and so does a null pointer, the case of no
// focused control.
TEST_F(EditMenuTest, ControlKindsFollowTheWidgets)
{
    using K = EditMenu::ControlKind;
    EXPECT_EQ(EditMenu::kindOf(child<QWidget>(window.get(), QStringLiteral("txtSubject"))), K::TextBox);
    EXPECT_EQ(EditMenu::kindOf(child<QWidget>(window.get(), QStringLiteral("txtHTMLBody"))), K::TextBox);
    EXPECT_EQ(EditMenu::kindOf(child<QWidget>(window.get(), QStringLiteral("txtAccessPassword"))), K::MaskedBox);
    EXPECT_EQ(EditMenu::kindOf(child<QWidget>(window.get(), QStringLiteral("cmbExcelSheet"))), K::ComboBox);
    EXPECT_EQ(EditMenu::kindOf(child<QWidget>(window.get(), QStringLiteral("cmbOther5"))), K::ComboBox);
    EXPECT_EQ(EditMenu::kindOf(child<QWidget>(window.get(), QStringLiteral("icmbAttachmentIL"))), K::Other);
    EXPECT_EQ(EditMenu::kindOf(child<QWidget>(window.get(), QStringLiteral("cmdSend"))), K::Other);
    EXPECT_EQ(EditMenu::kindOf(nullptr), K::Other);
}

// Focus goes straight to the inner line edit, as a mouse click would put it. focusedControl() must
// still return the combo box, or the commands would work on the selection instead of the whole
// text.
TEST_F(EditMenuTest, TheEditFieldOfAComboStandsForTheCombo)
{
    auto* combo = child<QComboBox>(window.get(), QStringLiteral("cmbSQLServerName"));
    ASSERT_NE(combo, nullptr);
    combo->lineEdit()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return window->focusWidget() != nullptr; }));
    auto* menu = window->findChild<EditMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->focusedControl(), combo);
}

} // namespace

/*
 * Checks the main window against its design and against the project it edits. The fixture makes a
 * scratch application folder and then a new window whose prompts take preset answers, so the run
 * does not stop to wait for a person. Controls are looked up by object name, which makes those
 * names a contract between the window and these tests. A long table drives the check of captions,
 * tooltips and starting states. Separate tests follow the step switch, the mapping between project
 * and controls, leaving through the menu, and the layout at several sizes.
 */
#include "ui/frmMain.h"

#include "base/AppFolder.h"
#include "support/Scratch.h"
#include "ui/StatusArea.h"
#include "ui/UiTestSupport.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>
#include <optional>

namespace {

class frmMainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application folder has to be there before the window is created; the exit test later
        // looks for files in it through AppFolder().
        scratch.makeAppFolder();
        window = std::make_unique<frmMain>();
        // With boxes suppressed, the prompter takes the answers given to setNextExitChoice and
        // setNextFileName and records each request in shown(). A real modal box would halt the
        // run.
        window->prompter().setSuppressBoxes(true);
        window->show();
    }

    // The frames count from 0 while ShowStep and currentStep count from 1, so step 1 is Frame1_0
    // and step 2 is Frame1_1.
    QWidget* step1() const { return window->findChild<QWidget*>(QStringLiteral("Frame1_0")); }
    QWidget* step2() const { return window->findChild<QWidget*>(QStringLiteral("Frame1_1")); }

    // Declared before the window so that it is destroyed after it; the window never outlives its
    // scratch folder.
    Scratch scratch;
    std::unique_ptr<frmMain> window;
};

// One row of the window's design: the control, its caption, tooltip, and state at start.
struct ControlRow
{
    const char* name;
    // Left out, the caption is not checked at all. An empty string is different: it demands that
    // the control shows no text.
    std::optional<const char*> caption = std::nullopt;
    std::optional<const char*> toolTip = std::nullopt;
    // Compared with the effective state, so a control inside a disabled parent counts as disabled
    // too.
    bool enabled = true;
    bool shown = true; // within its step
    // To be set only for radio buttons, check boxes and other buttons; a value on another kind of
    // widget fails the test.
    std::optional<bool> checked = std::nullopt;
};

void PrintTo(const ControlRow& row, std::ostream* os)
{
    *os << row.name;
}

// Joining the window fixture with a row parameter gives each row a new window, so no row can see
// changes left behind by another.
class InitialStateTest : public frmMainTest, public ::testing::WithParamInterface<ControlRow>
{
};

// Qt widgets keep their visible text under different names: a title for group boxes, the current
// text for combo boxes, the plain text for the body editor. The casts pick the right one, so the
// table can use a single caption column.
QString captionOf(QObject* o)
{
    if (auto* box = qobject_cast<QGroupBox*>(o)) {
        return box->title();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(o)) {
        return button->text();
    }
    if (auto* label = qobject_cast<QLabel*>(o)) {
        return label->text();
    }
    if (auto* action = qobject_cast<QAction*>(o)) {
        return action->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(o)) {
        return edit->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(o)) {
        return combo->currentText();
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(o)) {
        return text->toPlainText();
    }
    // For other classes the text property is read by name. If there is none, the result is an
    // empty string, so a row that expects a caption still fails.
    return o->property("text").toString();
}

// Finds the object by name, then compares the columns that apply to it. Menu items are finished
// early, because they are actions and not widgets, and a column left empty in the row is skipped.
TEST_P(InitialStateTest, MatchesTheDesign)
{
    const ControlRow row = GetParam();
    QObject* o = window->findChild<QObject*>(QLatin1String(row.name));
    ASSERT_NE(o, nullptr) << row.name;
    if (row.caption) {
        EXPECT_EQ(captionOf(o), QString::fromUtf8(*row.caption));
    }
    // Tooltip, shown and checked are not looked at for actions, so giving them in a menu row has
    // no effect.
    if (auto* action = qobject_cast<QAction*>(o)) {
        EXPECT_EQ(action->isEnabled(), row.enabled);
        EXPECT_TRUE(action->shortcut().isEmpty()) << "menu items have no shortcut keys";
        return;
    }
    auto* w = qobject_cast<QWidget*>(o);
    ASSERT_NE(w, nullptr);
    if (row.toolTip) {
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(*row.toolTip));
    }
    EXPECT_EQ(w->isEnabled(), row.enabled);
    // Visibility is asked relative to the control's own step. Step 2 is hidden at start, so
    // isVisible() would be false for everything in it, while isVisibleTo(step2()) tells whether
    // the control would appear once that step is shown. The frames themselves, and controls
    // outside both steps, are judged against the window.
    QWidget* panel = step1()->isAncestorOf(w) ? step1() : step2()->isAncestorOf(w) ? step2() : window.get();
    EXPECT_EQ(w->isVisibleTo(panel), row.shown);
    if (row.checked) {
        auto* button = qobject_cast<QAbstractButton*>(w);
        // Fatal, so a row that asks for a checked state on something that is no button ends here
        // and does not dereference null.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isChecked(), *row.checked);
    }
}

using R = ControlRow;
// Values are positional: name, caption, tooltip, enabled, shown, checked. For example,
// {"cmbSQLDatabase", "", {}, false} means empty text, tooltip not checked, disabled, and shown by
// default. A doubled ampersand in a caption is Qt's escape for a literal one, and text() returns
// it still doubled.
INSTANTIATE_TEST_SUITE_P(
    Design, InitialStateTest,
    ::testing::Values(
        R {"Frame1_0", "Select the Database Type, Connection Info, and Map Fields (Step 1/2)"},
        R {"frDatabaseType", "Database Type"}, R {"optDatabaseType_0", "SQL Server", {}, true, true, true},
        R {"optDatabaseType_1", "Access", {}, true, true, false},
        R {"optDatabaseType_2", "Excel", {}, true, true, false},
        R {"optDatabaseType_3", "Text/CSV", {}, true, true, false},
        R {"optDatabaseType_4", "XML", {}, true, true, false},
        R {"frDatabaseInfo_0", "Connection Info - Microsoft SQL Server"},
        R {"frDatabaseInfo_1", "Connection Info - Microsoft Access", {}, true, false},
        R {"frDatabaseInfo_2", "Connection Info - Microsoft Excel", {}, true, false},
        R {"frDatabaseInfo_3", "Connection Info - Text or CSV File", {}, true, false},
        R {"frDatabaseInfo_4", "Connection Info - XML", {}, true, false}, R {"cmbSQLServerName", ""},
        R {"cmdSQLScan", {}, "Scan for SQL Servers"}, R {"lblSQLScan", "Scan for SQL Servers"},
        R {"txtSQLUsername", ""}, R {"txtSQLPassword", ""}, R {"cmbSQLDatabase", "", {}, false},
        R {"cmbSQLTableOrQuery", "", {}, false}, R {"txtAccessFileName", "", {}, true, false},
        R {"cmdAccessBrowse", {}, "Open Access Database", true, false},
        R {"cmbAccessTableOrQuery", "", {}, false, false}, R {"cmdExcelBrowse", {}, "Open Excel File", true, false},
        R {"cmbExcelSheet", "", {}, false, false}, R {"chkExcelColumns", {}, {}, true, false, false},
        R {"cmdTextBrowse", {}, "Open Text/CSV File", true, false}, R {"chkTextColumns", {}, {}, true, false, false},
        R {"cmdXMLBrowse", {}, {}, true, false}, R {"frDatabaseFields", "Map Fields"},
        R {"cmbToAddress", "", {}, false}, R {"cmbFromAddress", "", {}, false}, R {"cmbFirstName", "", {}, false},
        R {"cmbLastName", "", {}, false}, R {"cmbOther1", "", {}, false}, R {"cmbOther5", "", {}, false},
        R {"cmdNextStep", "Next Step", "Goto Next Step"},
        R {"Frame1_1", "Compose Email Message (Step 2/2)", {}, true, false},
        R {"optMsgFormat_0", "Text", {}, true, true, true}, R {"optMsgFormat_1", "HTML", {}, true, true, false},
        R {"optMsgFormat_2", "Multi-Part (Text && HTML)", {}, true, true, false}, R {"lblDelay", "0 sec"},
        R {"txtFrom", ""}, R {"txtSubject", ""},
        R {"lblFromNote", "(This 'From' field overrides the data 'From' field)"},
        R {"cmdAttachmentAdd", {}, "Add Attachment"}, R {"cmdAttachmentDelete", {}, "Delete Current Attachment"},
        R {"optMsgPriority_0", "None", {}, true, true, true}, R {"optMsgPriority_1", "High", {}, true, true, false},
        R {"optMsgPriority_2", "Low", {}, true, true, false}, R {"optReturnReceipt_0", "No", {}, true, true, true},
        R {"optReturnReceipt_1", "Yes", {}, true, true, false}, R {"Frame6", {}, {}, true, true},
        R {"Frame7", {}, {}, true, false}, R {"cmdTextformat_0", {}, "Open File"},
        R {"cmdTextformat_1", {}, "Print Message"}, R {"cmdHTMLformat_0", {}, "Open File", true, false},
        R {"cmdHTMLformat_1", {}, "Print Message", true, false},
        R {"cmdHTMLformat_2", {}, "Toggle Preview", true, false}, R {"cmdBrowser_0", "Back", "Back", true, false},
        R {"cmdBrowser_1", "Forward", "Forward", true, false}, R {"cmdBrowser_2", {}, "Stop", true, false},
        R {"cmdBrowser_3", {}, "Refresh", true, false}, R {"lblAttachmentIL", "Inline Image(s):", {}, true, false},
        R {"cmdAttachmentILAdd", {}, "Select/Insert Inline Image Attachment(s)", true, false},
        R {"cmdAttachmentILDelete", {}, "Delete Current Attachment", true, false}, R {"txtBody", ""},
        R {"txtHTMLBody", "", {}, true, false}, R {"StatusBar2", {}, {}, true, false},
        R {"chkLogActivity", "Log Activity", {}, true, true, false}, R {"cmdSend", "Send", "Send Email"},
        R {"cmdSendTest", "Test Send", "Send Test Email"}, R {"cmdStop", "Stop", "Stop Sending Email", false},
        R {"cmdPreview", "Preview", "Preview the Message of a Record"},
        R {"cmdPrevStep", "Previous Step", "Goto Previous Step"}, R {"StatusBar1_Panel1", ""},
        R {"StatusBar1_Panel3", ""}, R {"ProgressBar1", {}, {}, true, false}, R {"mnu_File_New", "New Project"},
        R {"mnu_File_Open", "Open Project"}, R {"mnu_File_Save", "Save Project"},
        R {"mnu_File_SaveAs", "Save Project As"}, R {"mnu_File_SendEmail", "Send Email"},
        R {"mnu_File_StopEmail", "Stop Email", {}, false}, R {"mnu_File_SendTestEmail", "Send Test Email"},
        R {"mnu_File_RetryFailed", "Retry Failed"}, R {"mnu_File_ExportFailed", "Export Failed Records..."},
        R {"mnu_File_Exit", "Exit"}, R {"mnu_Edit_Cut", "Cut", {}, false}, R {"mnu_Edit_Copy", "Copy", {}, false},
        R {"mnu_Edit_Paste", "Paste", {}, false}, R {"mnu_Edit_SelectAll", "Select All"},
        R {"mnu_View_NextStep", "Next Step"}, R {"mnu_View_PrevStep", "Previous Step", {}, false},
        R {"mnu_Options_Options", "Options"}, R {"mnu_Help_Help", "Help"}, R {"mnu_Help_About", "About"}));

TEST_F(frmMainTest, WindowStartsOnStepOneWithTheUntitledCaption)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Brevanto - Untitled"));
    EXPECT_TRUE(step1()->isVisible());
    EXPECT_FALSE(step2()->isVisible());
    // The menus in their order, with their access keys.
    QStringList menus;
    for (QAction* action : window->menuBar()->actions()) {
        menus << action->text();
    }
    EXPECT_EQ(menus,
              (QStringList {QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("&View"),
                            QStringLiteral("&Options"), QStringLiteral("&Help")}));
    QStringList file;
    // Builds one word per entry: a dash for a separator, the menu's own name for an entry that
    // opens a submenu, and the action's name otherwise. Joined by blanks, the whole order can be
    // compared in one go, and a mismatch prints as a readable line.
    for (QAction* action : child<QMenu>(window.get(), QStringLiteral("mnu_File"))->actions()) {
        file << (action->isSeparator() ? QStringLiteral("-")
                     : action->menu()  ? action->menu()->objectName()
                                       : action->objectName());
    }
    // The recent projects follow Open, in a submenu of their own.
    EXPECT_EQ(file.join(QLatin1Char(' ')),
              QStringLiteral("mnu_File_New mnu_File_Open mnu_File_Recent - mnu_File_Save mnu_File_SaveAs - "
                             "mnu_File_SendEmail mnu_File_StopEmail mnu_File_SendTestEmail mnu_File_RetryFailed "
                             "mnu_File_ExportFailed - mnu_File_Exit"));
}

TEST_F(frmMainTest, OptionGroupsAreButtonGroupsWithTheDesignIndexes)
{
    auto* group = child<QButtonGroup>(window.get(), QStringLiteral("optDatabaseType"));
    ASSERT_NE(group, nullptr);
    // A button group is no widget, so layouts do not give it a parent. The lookup by name finds it
    // only because it belongs to the window's object tree.
    EXPECT_EQ(group->parent(), window.get());
    for (int i = 0; i < 5; ++i) {
        // The group's ids must equal the number at the end of each button's name, so id 3 is
        // optDatabaseType_3. The project test below depends on the same numbering when it expects
        // the text source to check that button.
        EXPECT_EQ(group->button(i)->objectName(), QStringLiteral("optDatabaseType_%1").arg(i));
    }
    EXPECT_EQ(group->checkedId(), 0);
    auto* slider = child<QSlider>(window.get(), QStringLiteral("Slider1"));
    EXPECT_EQ(slider->minimum(), 0);
    // The slider is the delay in seconds: a value of 37 is shown as "37 sec" in lblDelay, so its
    // range allows 0 to 180 seconds.
    EXPECT_EQ(slider->maximum(), 180);
    EXPECT_EQ(slider->singleStep(), 1);
    EXPECT_EQ(slider->pageStep(), 5);
    auto* tabs = child<QTabBar>(window.get(), QStringLiteral("TabStrip1"));
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Text Message"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("HTML Message"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_FALSE(tabs->tabIcon(0).isNull());
    auto* progress = child<QProgressBar>(window.get(), QStringLiteral("ProgressBar1"));
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(child<QLineEdit>(window.get(), QStringLiteral("txtSQLPassword"))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(window.get(), QStringLiteral("txtAccessPassword"))->echoMode(), QLineEdit::Password);
    // The file name fields can't be typed into, although code can still set their text, as loading
    // a project does.
    for (const char* name : {"txtAccessFileName", "txtExcelFileName", "txtTextFileName", "txtXMLFileName"}) {
        EXPECT_TRUE(child<QLineEdit>(window.get(), QLatin1String(name))->isReadOnly()) << name;
    }
    // The progress bar lies in the middle panel of the status bar.
    EXPECT_TRUE(child<QWidget>(window.get(), QStringLiteral("StatusBar1_Panel2"))->isAncestorOf(progress));
    // No web view exists until a preview is asked for.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("WebBrowser1")), nullptr);
}

TEST_F(frmMainTest, StepSwitchFromButtonsAndMenusKeepsTheValues)
{
    auto* next = child<QAction>(window.get(), QStringLiteral("mnu_View_NextStep"));
    auto* prev = child<QAction>(window.get(), QStringLiteral("mnu_View_PrevStep"));
    // A choice made in step 1 that differs from the starting one. It serves as the marker that
    // must survive going to step 2 and back.
    child<QRadioButton>(window.get(), QStringLiteral("optDatabaseType_3"))->setChecked(true);

    child<QPushButton>(window.get(), QStringLiteral("cmdNextStep"))->click();
    EXPECT_FALSE(step1()->isVisible());
    EXPECT_TRUE(step2()->isVisible());
    // Exactly one of the two menu items is enabled at a time, and it is the one that leads to the
    // other step. Button and menu must leave the window in the same state.
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(prev->isEnabled());
    EXPECT_EQ(window->currentStep(), 2);

    prev->trigger();
    EXPECT_TRUE(step1()->isVisible());
    EXPECT_FALSE(step2()->isVisible());
    EXPECT_TRUE(next->isEnabled());
    EXPECT_FALSE(prev->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(window.get(), QStringLiteral("optDatabaseType_3"))->isChecked());

    // The same round trip again with the controls swapped: forward by menu and back by button, so
    // both directions are covered through both routes.
    next->trigger();
    EXPECT_EQ(window->currentStep(), 2);
    child<QPushButton>(window.get(), QStringLiteral("cmdPrevStep"))->click();
    EXPECT_EQ(window->currentStep(), 1);
}

// Builds a project for the round trip through the controls. The choices held in radio buttons
// differ from the ones a new window starts with: Text/CSV and not SQL Server, multi-part and not
// text, low priority and not none. A control that was never written would therefore show up as a
// difference.
MailingProject sampleProject()
{
    MailingProject p;
    p.source.sourceType = SourceType::TextCsv;
    p.source.sqlServerName = QStringLiteral("db1");
    p.source.sqlUser = QStringLiteral("sa");
    p.source.sqlPassword = QStringLiteral("pw");
    p.source.sqlDatabase = QStringLiteral("crm");
    p.source.sqlTable = QStringLiteral("People");
    p.source.accessFile = QStringLiteral("/data/a.mdb");
    p.source.accessPassword = QStringLiteral("apw");
    p.source.accessTable = QStringLiteral("Contacts");
    p.source.excelFile = QStringLiteral("/data/b.xls");
    p.source.excelSheet = QStringLiteral("Sheet1$");
    p.source.excelHasHeaders = 1;
    p.source.textFile = QStringLiteral("/data/c.csv");
    p.source.textHasHeaders = 1;
    p.source.xmlFile = QStringLiteral("/data/d.xml");
    // Each role gets its own column name, col0, col1 and so on, so two combo boxes that were
    // swapped would be noticed.
    for (int i = 0; i < RoleCount; ++i) {
        p.fieldMap.columns[static_cast<size_t>(i)] = QStringLiteral("col%1").arg(i);
    }
    p.message.messageFormat = MessageFormat::MultiPart;
    // Line breaks are CR LF and blanks stand at the end, since both are easily lost on the way. A
    // plain text editor hands its text back with bare line feeds, so the window must restore the
    // pairs for the comparison to hold. The blanks in the sender and the second attachment test
    // the same exactness.
    p.message.textBody = QStringLiteral("Hello ~FIRSTNAME~,\r\n\r\nsee you.  ");
    p.message.htmlBody = QStringLiteral("<p>Hello</p>\r\n");
    p.message.delaySeconds = 37;
    p.message.fromOverride = QStringLiteral(" me@example.org");
    p.message.subject = QStringLiteral("News for ~LASTNAME~");
    p.message.attachments = {QStringLiteral("/tmp/a.pdf"), QStringLiteral("/tmp/b b.txt ")};
    p.message.messagePriority = MessagePriority::Low;
    p.message.returnReceipt = 1;
    p.message.logActivity = 1;
    p.message.inlineImages = {QStringLiteral("/tmp/logo.png")};
    return p;
}

TEST_F(frmMainTest, TheProjectMapsToTheControlsAndBack)
{
    // Compares a window nobody has touched with a default-built project, which ties the starting
    // state of the controls to the defaults of the struct.
    EXPECT_EQ(window->project(), MailingProject {}) << "a new window holds a new project";
    const MailingProject p = sampleProject();
    window->setProject(p);
    EXPECT_EQ(window->project(), p);
    // Equality alone would also hold if the window merely stored the struct and returned it. These
    // lines look at the widgets themselves to show that the values reached them.
    EXPECT_EQ(child<QLabel>(window.get(), QStringLiteral("lblDelay"))->text(), QStringLiteral("37 sec"));
    EXPECT_TRUE(child<QRadioButton>(window.get(), QStringLiteral("optMsgPriority_2"))->isChecked());
    EXPECT_TRUE(child<QRadioButton>(window.get(), QStringLiteral("optDatabaseType_3"))->isChecked());
    EXPECT_EQ(child<QComboBox>(window.get(), QStringLiteral("icmbAttachment"))->count(), 2);
    // Roles are numbered from 0, so the column named col8 belongs to the ninth role, and that is
    // the one this combo box edits.
    EXPECT_EQ(child<QComboBox>(window.get(), QStringLiteral("cmbOther5"))->currentText(), QStringLiteral("col8"));
    // Typing into a control changes the project at once.
    child<QLineEdit>(window.get(), QStringLiteral("txtSubject"))->setText(QStringLiteral("Other"));
    EXPECT_EQ(window->project().message.subject, QStringLiteral("Other"));
}

// Exit asks first; Cancel (also the prompt's close box) keeps the window, Exit closes it, and
// Save & Exit on an untitled project whose save dialog is cancelled closes without saving.
TEST_F(frmMainTest, FileExitAsksAndOnlyExitOrSaveAndExitClose)
{
    QtPrompter& prompter = window->prompter();
    QAction* exitItem = child<QAction>(window.get(), QStringLiteral("mnu_File_Exit"));
    // Answers have to be set before the action is triggered, because the prompt is asked and
    // answered inside trigger().
    prompter.setNextExitChoice(Prompter::ExitChoice::Cancel);
    exitItem->trigger();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(prompter.shown().size(), 1);
    EXPECT_EQ(prompter.shown().last().kind, QStringLiteral("exit"));
    EXPECT_EQ(prompter.shown().last().title, QStringLiteral("Brevanto"));
    EXPECT_EQ(prompter.shown().last().text, QStringLiteral("Are you sure you want to exit Brevanto?"));

    // The preview file goes at exit, read-only or not.
    const QString preview = AppFolder() + QStringLiteral("HTML.html");
    QFile file(preview);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // On Windows a read-only file can't be deleted until its permissions change, so the exit code
    // has to deal with that before the file can go.
    QFile::setPermissions(preview, QFileDevice::ReadOwner);

    // Two prompts follow each other here: the exit question, answered with save, and then the file
    // dialog, answered with an empty name. That is why the last recorded request is of kind "file"
    // and the Projects folder stays empty.
    prompter.setNextExitChoice(Prompter::ExitChoice::SaveAndExit);
    prompter.setNextFileName(QString()); // the save dialog is cancelled
    exitItem->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(prompter.shown().last().kind, QStringLiteral("file"));
    EXPECT_TRUE(QDir(AppFolder() + QStringLiteral("Projects")).isEmpty());
    EXPECT_FALSE(QFile::exists(preview));

    // Closing hides the window but does not destroy it, so it can be shown again for the remaining
    // answer.
    window->show();
    prompter.setNextExitChoice(Prompter::ExitChoice::Exit);
    exitItem->trigger();
    EXPECT_FALSE(window->isVisible());
}

// The layout at the design size, at the smallest size the window allows, and large: nothing cut,
// nothing on top of something else.
class LayoutTest : public frmMainTest, public ::testing::WithParamInterface<std::tuple<int, QSize>>
{
};

// Runs for both steps at three sizes, six cases in all. Each one brings up the step, resizes, lets
// the layout settle and then collects layout problems as text, where an empty list means success.
TEST_P(LayoutTest, NothingOverlapsOrIsCut)
{
    const auto [step, size] = GetParam();
    window->ShowStep(step);
    if (step == 1) {
        // The connection box with the most rows is the one shown at start; check another too.
        child<QWidget>(window.get(), QStringLiteral("frDatabaseInfo_0"))->setVisible(size.width() > 10);
        child<QWidget>(window.get(), QStringLiteral("frDatabaseInfo_2"))->setVisible(size.width() <= 10);
    }
    window->resize(size);
    // Layout changes are posted as events, so positions and sizes are read only after these have
    // been handled.
    QCoreApplication::processEvents();
    const QSize minimum = window->minimumSizeHint();
    // A request of 1 x 1 can't be met and ends at the minimum, so the limit is the larger of the
    // two widths. For the other sizes this catches content that forces the window wider than
    // asked.
    EXPECT_LE(window->width(), std::max(size.width(), minimum.width()));
    const QStringList problems = layoutProblems(window.get());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(looksDrawn(window.get()));
    // The picture is named after the size the window really took, not the one requested, so the 1
    // x 1 case is filed under its minimum size.
    saveShot(window.get(), QStringLiteral("step%1-%2x%3").arg(step).arg(window->width()).arg(window->height()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LayoutTest,
                         ::testing::Combine(::testing::Values(1, 2),
                                            ::testing::Values(QSize(730, 576), QSize(1, 1), QSize(1400, 1000))),
                         [](const ::testing::TestParamInfo<std::tuple<int, QSize>>& info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names and needs them to be unique. Step 1 at 730 by 576 becomes
                             // Step1_730x576.
                             const QSize size = std::get<1>(info.param);
                             return "Step" + std::to_string(std::get<0>(info.param)) + "_"
                                 + std::to_string(size.width()) + "x" + std::to_string(size.height());
                         });

TEST_F(frmMainTest, TheStepsStretchWithTheWindowAndTheButtonsFollowTheEdges)
{
    window->ShowStep(2);
    // The starting size is set explicitly, so the differences below come from the second resize
    // alone: 1100 - 900 is 200 across and 820 - 700 is 120 down.
    window->resize(900, 700);
    QCoreApplication::processEvents();
    auto* body = child<QWidget>(window.get(), QStringLiteral("txtBody"));
    auto* prev = child<QWidget>(window.get(), QStringLiteral("cmdPrevStep"));
    auto* send = child<QWidget>(window.get(), QStringLiteral("cmdSend"));
    const QSize bodyBefore = body->size();
    const QPoint prevBefore = prev->mapTo(window.get(), QPoint());
    const QPoint sendBefore = send->mapTo(window.get(), QPoint());
    window->resize(1100, 820);
    QCoreApplication::processEvents();
    // The message body takes up the whole gain in both directions. If another widget shared the
    // extra space, the body would grow by less.
    EXPECT_EQ(body->width(), bodyBefore.width() + 200);
    EXPECT_EQ(body->height(), bodyBefore.height() + 120);
    // Positions are mapped to the window because pos() is relative to the parent, and a parent
    // that moves along would hide the change.
    EXPECT_EQ(prev->mapTo(window.get(), QPoint()), prevBefore + QPoint(200, 120)) << "anchored bottom right";
    EXPECT_EQ(send->mapTo(window.get(), QPoint()), sendBefore + QPoint(0, 120)) << "anchored to the bottom";
    // The subject row stays at the top left.
    auto* from = child<QWidget>(window.get(), QStringLiteral("txtFrom"));
    EXPECT_LT(from->mapTo(window.get(), QPoint()).y(), 200);
}

} // namespace

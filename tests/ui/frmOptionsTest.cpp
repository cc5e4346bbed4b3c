/*
 * Tests the options dialog together with the ini file behind it. The fixture supplies a scratch
 * folder, the path of the ini file and a fixed window rectangle, which the dialog gets through a
 * callback. Tests write keys, open the dialog, change its controls and close it, then read the
 * same file back and compare it with settings(). The last two open the dialog from a real main
 * window, where it runs modally and is driven by a queued timer call.
 */
#include "ui/projects/frmOptions.h"

#include "projects/ProfileFile.h"
#include "support/Scratch.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class frmOptionsTest : public ::testing::Test
{
protected:
    // Sets only the path. The ini file itself appears when a test, a dialog or the window first
    // writes to it.
    void SetUp() override { ini = scratch.makeAppFolder() + QStringLiteral("Brevanto.ini"); }

    QString read(const char* section, const char* key) const
    {
        return ReadProfileString(ini, QLatin1String(section), QLatin1String(key));
    }
    void write(const char* section, const char* key, const QString& value) const
    {
        WriteProfileString(QLatin1String(section), QLatin1String(key), value, ini);
    }

    Scratch scratch;
    QString ini;
    // The order is top, left, height, width, as the saved keys in the closing test show: Top
    // becomes 1500 and Width 10950.
    WindowRectTwips rect {1500, 3000, 8640, 10950};
};

TEST_F(frmOptionsTest, HasTheDesignedFramesAndControls)
{
    frmOptions dialog(ini, {}, [this] { return rect; });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Brevanto - Options"));
    QStringList frames;
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
        frames << box->title();
    }
    // Comparing whole lists fixes the number of frames and their order as well as their titles.
    EXPECT_EQ(
        frames,
        (QStringList {QStringLiteral("SMTP Server Settings"), QStringLiteral("Delivery"),
                      QStringLiteral("Activity Log Settings"), QStringLiteral("Window Size && Position Settings")}));
    auto* format = child<QComboBox>(&dialog, QStringLiteral("cmbLogFormat"));
    ASSERT_EQ(format->count(), 3);
    EXPECT_EQ(format->itemText(0), QStringLiteral("Text Format"));
    EXPECT_EQ(format->itemText(1), QStringLiteral("Comma Delimited"));
    EXPECT_EQ(format->itemText(2), QStringLiteral("HTML Format"));
    EXPECT_TRUE(format->isEditable());
    EXPECT_EQ(child<QLineEdit>(&dialog, QStringLiteral("txtSMTPPassword"))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QCheckBox>(&dialog, QStringLiteral("chkSaveWindow"))->text(),
              QStringLiteral("Save Window Size && Position"));
    EXPECT_EQ(child<QCheckBox>(&dialog, QStringLiteral("chkStartMax"))->text(), QStringLiteral("Start Maximized"));
    auto* close = child<QPushButton>(&dialog, QStringLiteral("cmdClose"));
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close and Save Options"));
    const QString tip = child<QLineEdit>(&dialog, QStringLiteral("txtSMTPServer"))->toolTip();
    // The tooltip has to mention each form of server address the user may enter, though its exact
    // wording is left open.
    for (const char* form : {"host:port", "smtp://", "smtps://"}) {
        EXPECT_TRUE(tip.contains(QLatin1String(form))) << form;
    }
    dialog.show();
    const QStringList problems = layoutProblems(&dialog);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    saveShot(&dialog, QStringLiteral("options"));
    dialog.close();
}

// The file and the passed settings name different servers here. The dialog must show the one from
// the file, so a stale copy in memory can't be written back over it.
TEST_F(frmOptionsTest, OpensWithTheFileNotTheProgramWideValues)
{
    write("SMTP", "Server", QStringLiteral("from-file"));
    write("SMTP", "Username", QStringLiteral("user"));
    // Not one of the three list entries. The combo box is editable, so a free text from the file
    // must be shown as it is.
    write("LOGFILE", "Format", QStringLiteral("My Own Format"));
    write("WINDOW", "SavePosition", QStringLiteral("1"));
    write("WINDOW", "StartMaximized", QStringLiteral("1"));
    AppSettings programWide;
    programWide.smtpServer = QStringLiteral("from-memory");
    frmOptions dialog(ini, programWide, [this] { return rect; });
    EXPECT_EQ(child<QLineEdit>(&dialog, QStringLiteral("txtSMTPServer"))->text(), QStringLiteral("from-file"));
    EXPECT_EQ(child<QLineEdit>(&dialog, QStringLiteral("txtSMTPUsername"))->text(), QStringLiteral("user"));
    EXPECT_EQ(child<QComboBox>(&dialog, QStringLiteral("cmbLogFormat"))->currentText(),
              QStringLiteral("My Own Format"));
    EXPECT_TRUE(child<QCheckBox>(&dialog, QStringLiteral("chkSaveWindow"))->isChecked());
    auto* startMax = child<QCheckBox>(&dialog, QStringLiteral("chkStartMax"));
    EXPECT_TRUE(startMax->isChecked());
    EXPECT_TRUE(startMax->isEnabled());
}

TEST_F(frmOptionsTest, StartMaximizedFollowsSaveWindow)
{
    frmOptions dialog(ini, {}, [this] { return rect; });
    auto* save = child<QCheckBox>(&dialog, QStringLiteral("chkSaveWindow"));
    auto* startMax = child<QCheckBox>(&dialog, QStringLiteral("chkStartMax"));
    EXPECT_FALSE(startMax->isEnabled());
    save->click();
    EXPECT_TRUE(startMax->isEnabled());
    startMax->click();
    EXPECT_TRUE(startMax->isChecked());
    // Turning the first box off must clear the second as well as disable it; otherwise a hidden
    // choice would be saved as 1.
    save->click();
    EXPECT_FALSE(startMax->isChecked());
    EXPECT_FALSE(startMax->isEnabled());
    child<QPushButton>(&dialog, QStringLiteral("cmdClose"))->click();
    EXPECT_EQ(read("WINDOW", "SavePosition"), QStringLiteral("0"));
    EXPECT_EQ(read("WINDOW", "StartMaximized"), QStringLiteral("0"));
}

// However the dialog is closed, it saves: the button, the close box, Escape.
class ClosingTest : public frmOptionsTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ClosingTest, EveryWayOutSavesEveryKey)
{
    frmOptions dialog(ini, {}, [this] { return rect; });
    dialog.show();
    // Blanks are put around several values to show that the ends are trimmed on saving. The blank
    // inside the password has to stay.
    child<QLineEdit>(&dialog, QStringLiteral("txtSMTPServer"))->setText(QStringLiteral("  mail.example.org:2525 "));
    child<QLineEdit>(&dialog, QStringLiteral("txtSMTPUsername"))->setText(QStringLiteral(" ann"));
    auto* password = child<QLineEdit>(&dialog, QStringLiteral("txtSMTPPassword"));
    password->setFocus();
    password->insert(QStringLiteral("Pa55 word"));
    child<QComboBox>(&dialog, QStringLiteral("cmbLogFormat"))->setCurrentText(QStringLiteral("Comma Delimited "));
    child<QCheckBox>(&dialog, QStringLiteral("chkSaveWindow"))->click();
    // 0 is the button, 1 the window's close and 2 the call that Escape makes. The same checks
    // follow, so no way out may skip the saving.
    switch (GetParam()) {
    case 0:
        child<QPushButton>(&dialog, QStringLiteral("cmdClose"))->click();
        break;
    case 1:
        dialog.close();
        break;
    default:
        dialog.reject();
        break;
    }
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(read("SMTP", "Server"), QStringLiteral("mail.example.org:2525"));
    EXPECT_EQ(read("SMTP", "Username"), QStringLiteral("ann"));
    // The password is read back through the protected reader, because the key does not hold the
    // plain text. The raw file is then searched for a part of it.
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")),
              QStringLiteral("Pa55 word"));
    EXPECT_FALSE(readAll(ini).contains("Pa55")) << "the password is never stored in clear text";
    EXPECT_EQ(read("LOGFILE", "Format"), QStringLiteral("Comma Delimited"));
    EXPECT_EQ(read("WINDOW", "SavePosition"), QStringLiteral("1"));
    EXPECT_EQ(read("WINDOW", "StartMaximized"), QStringLiteral("0"));
    // The geometry comes from the callback and is written because saving the position was switched
    // on above.
    EXPECT_EQ(read("WINDOW", "Top"), QStringLiteral("1500"));
    EXPECT_EQ(read("WINDOW", "Left"), QStringLiteral("3000"));
    EXPECT_EQ(read("WINDOW", "Height"), QStringLiteral("8640"));
    EXPECT_EQ(read("WINDOW", "Width"), QStringLiteral("10950"));
    // settings() must give the trimmed values just written, so a caller can use them without
    // reading the file again.
    const AppSettings after = dialog.settings();
    EXPECT_EQ(after.smtpServer, QStringLiteral("mail.example.org:2525"));
    EXPECT_EQ(after.smtpPassword, QStringLiteral("Pa55 word"));
    EXPECT_EQ(after.logFormat, QStringLiteral("Comma Delimited"));
    EXPECT_EQ(after.savePosition, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingTest, ::testing::Values(0, 1, 2));

// The delivery choice: an outbox folder (blanks at the ends removed), or empty for the server.
TEST_F(frmOptionsTest, TheOutboxIsKeptInTheDeliverySection)
{
    write("DELIVERY", "Outbox", QStringLiteral("/srv/old"));
    {
        // The inner scope ends the first dialog before a second one opens, so the later one can
        // know the outbox only from the file.
        frmOptions dialog(ini, {}, [this] { return rect; });
        auto* outbox = child<QLineEdit>(&dialog, QStringLiteral("txtOutbox"));
        EXPECT_EQ(outbox->text(), QStringLiteral("/srv/old"));
        outbox->setText(QStringLiteral(" /srv/outbox "));
        dialog.accept();
        EXPECT_EQ(read("DELIVERY", "Outbox"), QStringLiteral("/srv/outbox"));
        EXPECT_EQ(dialog.settings().outbox, QStringLiteral("/srv/outbox"));
        EXPECT_EQ(readAppSettings(ini).outbox, QStringLiteral("/srv/outbox"));
    }
    frmOptions dialog(ini, {}, [this] { return rect; });
    child<QLineEdit>(&dialog, QStringLiteral("txtOutbox"))->clear();
    dialog.accept();
    // Clearing the field must overwrite the old folder. If an empty value were skipped on saving,
    // the file would still name /srv/outbox.
    EXPECT_TRUE(dialog.settings().outbox.isEmpty());
    EXPECT_TRUE(readAppSettings(ini).outbox.isEmpty());
}

TEST_F(frmOptionsTest, TheConnectionsAreKeptBesideTheServer)
{
    write("SMTP", "Connections", QStringLiteral("12"));
    frmOptions dialog(ini, {}, [this] { return rect; });
    auto* connections = child<QSpinBox>(&dialog, QStringLiteral("txtConnections"));
    EXPECT_EQ(connections->value(), 8); // the file's 12, clamped
    EXPECT_EQ(connections->minimum(), 1);
    EXPECT_EQ(connections->maximum(), 8);
    connections->setValue(4);
    dialog.accept();
    EXPECT_EQ(read("SMTP", "Connections"), QStringLiteral("4"));
    EXPECT_EQ(dialog.settings().connections, 4);
    EXPECT_EQ(readAppSettings(ini).connections, 4);
}

TEST_F(frmOptionsTest, OpeningAndClosingOnAFirstStartWritesEveryKey)
{
    frmMain window;
    window.startUp();
    // The starting point is checked first: after startUp the file has two lines, so the keys read
    // below must come from closing the dialog.
    ASSERT_EQ(readAll(ini).trimmed().split('\n').size(), 2) << readAll(ini).toStdString();
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<frmOptions*>(QApplication::activeModalWidget())) {
            dialog->close();
        }
    });
    window.showOptions();
    // With position saving left off, the four geometry keys are still written, each as 0.
    for (const char* key : {"SavePosition", "StartMaximized", "Top", "Left", "Height", "Width"}) {
        EXPECT_EQ(read("WINDOW", key), QStringLiteral("0")) << key;
    }
    EXPECT_EQ(read("LOGFILE", "Format"), QStringLiteral("Text Format"));
    EXPECT_EQ(read("SMTP", "Connections"), QStringLiteral("2"));
    EXPECT_TRUE(readAll(ini).contains("Server=")) << readAll(ini).toStdString();
}

TEST_F(frmOptionsTest, TheMenuItemOpensTheDialogAndItsValuesTakeEffectAtOnce)
{
    frmMain window;
    window.startUp();
    window.show();
    bool opened = false;
    // Must be queued before trigger(), which returns only after the dialog is closed. The flag
    // shows afterwards that the dialog was really found, as a lambda that returned early would
    // leave it false.
    QTimer::singleShot(0, [&opened] {
        auto* dialog = qobject_cast<frmOptions*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        opened = true;
        dialog->findChild<QLineEdit*>(QStringLiteral("txtSMTPServer"))->setText(QStringLiteral("smtp://relay:587"));
        dialog->findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
    });
    child<QAction>(&window, QStringLiteral("mnu_Options_Options"))->trigger();
    EXPECT_TRUE(opened);
    // Both places are checked: the window's settings in memory, which count at once, and the file,
    // which counts at the next start.
    EXPECT_EQ(window.settings().smtpServer, QStringLiteral("smtp://relay:587"));
    EXPECT_EQ(read("SMTP", "Server"), QStringLiteral("smtp://relay:587"));
}

} // namespace

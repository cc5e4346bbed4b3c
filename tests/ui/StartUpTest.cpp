/*
 * Checks what a start does with the settings file and the screen, and how two copies on one folder
 * find each other. The window tests write settings first, then construct a window and call
 * startUp(), and compare its settings and geometry. Positions in the file are 15 times the pixel
 * values, both when read and when written back on close. The single-instance tests let a first
 * object claim a folder, then check what a second claim returns and which signals reach the first.
 */
#include "projects/ProfileFile.h"
#include "support/Scratch.h"
#include "ui/SingleInstance.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class StartUpTest : public ::testing::Test
{
protected:
    void SetUp() override { ini = scratch.makeAppFolder() + QStringLiteral("Brevanto.ini"); }

    void write(const char* section, const char* key, const QString& value) const
    {
        // Must be called before startUp(), which is where the window takes its settings from the
        // file.
        WriteProfileString(QLatin1String(section), QLatin1String(key), value, ini);
    }
    int readInt(const char* key) const { return ReadProfileInt(ini, QStringLiteral("WINDOW"), QLatin1String(key)); }

    Scratch scratch;
    QString ini;
};

TEST_F(StartUpTest, AFirstStartCreatesTheFileAndCentresTheWindowInTheWorkArea)
{
    frmMain window;
    window.startUp();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brevanto - Untitled"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("LOGFILE"), QStringLiteral("Format")),
              QStringLiteral("Text Format"));
    EXPECT_EQ(window.settings().logFormat, QStringLiteral("Text Format"));
    EXPECT_TRUE(window.settings().smtpServer.isEmpty());
    const QRect work = window.screen()->availableGeometry();
    // The frame is included in the size because pos() also refers to the outer frame. On a work
    // area 1920 wide starting at 0, an outer width of 760 gives x = (1920 - 760) / 2 = 580.
    const QSize outer = window.frameGeometry().size();
    EXPECT_EQ(
        window.pos(),
        QPoint(work.left() + (work.width() - outer.width()) / 2, work.top() + (work.height() - outer.height()) / 2));
    EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
}

TEST_F(StartUpTest, SettingsFromTheFileAreAppliedAtStart)
{
    write("SMTP", "Server", QStringLiteral("mail.example.org"));
    write("SMTP", "Username", QStringLiteral("ann"));
    write("LOGFILE", "Format", QStringLiteral("HTML Format"));
    write("WINDOW", "SavePosition", QStringLiteral("1"));
    // Each value is divided by 15 to get pixels: Top 600 gives 40, Left 450 gives 30, Height 9000
    // gives 600 and Width 11250 gives 750.
    write("WINDOW", "Top", QStringLiteral("600"));
    write("WINDOW", "Left", QStringLiteral("450"));
    write("WINDOW", "Height", QStringLiteral("9000"));
    write("WINDOW", "Width", QStringLiteral("11250"));
    frmMain window;
    window.startUp();
    EXPECT_EQ(window.settings().smtpServer, QStringLiteral("mail.example.org"));
    EXPECT_EQ(window.settings().smtpUsername, QStringLiteral("ann"));
    EXPECT_EQ(window.settings().logFormat, QStringLiteral("HTML Format"));
    EXPECT_EQ(window.pos(), QPoint(30, 40));
    EXPECT_EQ(window.size(), QSize(750, 600));

    // Moved and closed: the next start finds the new rectangle.
    window.show();
    window.move(60, 45);
    window.resize(760, 610);
    window.prompter().setNextExitChoice(Prompter::ExitChoice::Exit);
    ASSERT_TRUE(window.close());
    // Written back in the file's unit: 60 pixels are stored as 900. The second window then has to
    // arrive at the same pixels from the file alone.
    EXPECT_EQ(readInt("Left"), 60 * 15);
    EXPECT_EQ(readInt("Top"), 45 * 15);
    EXPECT_EQ(readInt("Width"), 760 * 15);
    EXPECT_EQ(readInt("Height"), 610 * 15);
    frmMain again;
    again.startUp();
    EXPECT_EQ(again.pos(), QPoint(60, 45));
    EXPECT_EQ(again.size(), QSize(760, 610));
}

TEST_F(StartUpTest, StartMaximizedWinsOverTheStoredRectangle)
{
    write("WINDOW", "SavePosition", QStringLiteral("1"));
    write("WINDOW", "StartMaximized", QStringLiteral("1"));
    write("WINDOW", "Top", QStringLiteral("600"));
    frmMain window;
    window.startUp();
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
}

TEST_F(StartUpTest, WithoutSavePositionTheWindowIsCentredOnTheWholeScreen)
{
    write("WINDOW", "SavePosition", QStringLiteral("0"));
    write("WINDOW", "Top", QStringLiteral("600"));
    frmMain window;
    window.startUp();
    // geometry() is the whole screen, including space taken by panels or a taskbar, unlike the
    // work area used on a first start.
    const QRect screen = window.screen()->geometry();
    const QSize outer = window.frameGeometry().size();
    EXPECT_EQ(window.pos(),
              QPoint(screen.left() + (screen.width() - outer.width()) / 2,
                     screen.top() + (screen.height() - outer.height()) / 2));
    // The rectangle is not written at exit either.
    window.show();
    window.prompter().setNextExitChoice(Prompter::ExitChoice::Exit);
    window.close();
    // The stored 600 is still there, so closing with SavePosition at 0 left the old value alone.
    EXPECT_EQ(readInt("Top"), 600);
}

TEST_F(StartUpTest, ARectangleOffEveryScreenComesBackOntoThePrimaryScreen)
{
    write("WINDOW", "SavePosition", QStringLiteral("1"));
    // 150000 / 15 is 10000 pixels, meant to lie beyond the edge of the screens in use.
    write("WINDOW", "Top", QStringLiteral("150000"));
    write("WINDOW", "Left", QStringLiteral("150000"));
    write("WINDOW", "Height", QStringLiteral("9000"));
    write("WINDOW", "Width", QStringLiteral("11250"));
    frmMain window;
    window.startUp();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // An overlap is enough; the test does not ask for the whole window to fit the work area.
    EXPECT_TRUE(work.intersects(QRect(window.pos(), window.size()))) << window.pos().x() << "," << window.pos().y();
}

TEST(SingleInstanceTest, ASecondCopyHandsOverToTheFirst)
{
    Scratch scratch;
    // Both objects get the same path, which is what makes them copies of one another; the scratch
    // folder keeps them apart from other tests.
    SingleInstance first(scratch.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy raised(&first, &SingleInstance::activationRequested);

    SingleInstance second(scratch.path());
    EXPECT_FALSE(second.claim(2000)) << "the second copy must end";
    EXPECT_TRUE(waitUntil([&] { return raised.count() == 1; }, 5000));
}

// A project given to a second copy is opened by the first, whatever characters its path holds.
TEST(SingleInstanceTest, ASecondCopyHandsItsProjectToTheFirst)
{
    Scratch scratch;
    SingleInstance first(scratch.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy opened(&first, &SingleInstance::openRequested);
    QSignalSpy raised(&first, &SingleInstance::activationRequested);

    // The accented letters and the line break are the point: a handover that split its message at
    // line ends or narrowed the text would deliver a different path.
    const QString project = QStringLiteral("/home/ann/Mailings/Spring \u00e9t\u00e9\nraise/News.brv");
    SingleInstance second(scratch.path());
    EXPECT_FALSE(second.claim(2000, project));
    ASSERT_TRUE(waitUntil([&] { return raised.count() == 1; }, 5000));
    // There is no wait of its own here, so openRequested has to be emitted by the time
    // activationRequested has been seen.
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.first().first().toString(), project);
}

TEST(SingleInstanceTest, ACopyLeftBehindByACrashDoesNotBlockTheNextStart)
{
    Scratch scratch;
    // A socket file with nobody listening, as a crashed copy leaves it.
    {
        SingleInstance crashed(scratch.path());
        ASSERT_TRUE(crashed.claim());
    }
    SingleInstance next(scratch.path());
    // A successful claim shows that the name left over from the earlier object is taken over and
    // not mistaken for a running copy.
    EXPECT_TRUE(next.claim(1000));
}

} // namespace

/*
 * Checks where the program looks for its help, how the Help menu opens it, and what the command
 * line options print. The lookup tests build small folder trees in a Scratch and compare the
 * returned path. The menu tests trigger the action in a real frmMain while a handler stands in for
 * the desktop, recording each URL and returning a result the test picks; message boxes are
 * suppressed and read back from the prompter. The option tests start the built program as a
 * separate process without a display and compare exit code and output.
 */
#include "support/Scratch.h"
#include "ui/DesktopOpener.h"
#include "ui/HelpFile.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// ---- where Help looks -------------------------------------------------------------------------

struct LocateRow
{
    const char* name;
    bool chm;
    bool guide;
    const char* found; // "chm", "guide" or ""
};

// GoogleTest finds this overload by argument type and prints a failing row by its name instead of
// as raw bytes.
void PrintTo(const LocateRow& row, std::ostream* os)
{
    *os << row.name;
}

class HelpLocateTest : public ::testing::TestWithParam<LocateRow>
{
};

TEST_P(HelpLocateTest, TheCompiledHelpFileComesFirstThenTheGuide)
{
    const LocateRow row = GetParam();
    Scratch scratch;
    QDir().mkpath(scratch.file(QStringLiteral("app")));
    QDir().mkpath(scratch.file(QStringLiteral("prefix/bin")));
    // The trailing slash matters, because the file name is appended to this string directly.
    const QString appFolder = scratch.file(QStringLiteral("app/"));
    const QString programFolder = scratch.file(QStringLiteral("prefix/bin"));
    const QString chm = appFolder + QStringLiteral("Brevanto.chm");
    // The guide is found relative to the parent of the program's folder: prefix/bin leads to
    // prefix/share/brevanto/help/index.html.
    const QString guide = scratch.file(QStringLiteral("prefix/share/brevanto/help/index.html"));
    if (row.chm) {
        scratch.write(QStringLiteral("app/Brevanto.chm"), "ITSF");
    }
    if (row.guide) {
        QDir().mkpath(QFileInfo(guide).path());
        scratch.write(QStringLiteral("prefix/share/brevanto/help/index.html"), "<html></html>");
    }
    // The row named Neither expects a null QString, which compares equal to an empty one.
    const QString expected = QLatin1String(row.found) == QLatin1String("chm") ? chm
        : QLatin1String(row.found) == QLatin1String("guide")                  ? guide
                                                                              : QString();
    EXPECT_EQ(HelpFile::locate(appFolder, programFolder), expected);
    // The guide's path is the same in all four rows, so it is worked out without regard to whether
    // the file exists.
    EXPECT_EQ(HelpFile::guidePath(programFolder), guide);
}

INSTANTIATE_TEST_SUITE_P(Files, HelpLocateTest,
                         ::testing::Values(LocateRow {"Both", true, true, "chm"},
                                           LocateRow {"OnlyTheCompiledFile", true, false, "chm"},
                                           LocateRow {"OnlyTheGuide", false, true, "guide"},
                                           LocateRow {"Neither", false, false, ""}));

TEST(HelpLocate, AFolderNamedLikeTheHelpFileIsNoHelpFile)
{
    Scratch scratch;
    // This makes a directory called Brevanto.chm, so a check for mere existence would accept it.
    // No guide exists either, which leaves an empty result as the only right answer.
    QDir().mkpath(scratch.file(QStringLiteral("app/Brevanto.chm")));
    EXPECT_TRUE(HelpFile::locate(scratch.file(QStringLiteral("app/")), scratch.file(QStringLiteral("bin"))).isEmpty());
}

// ---- Help in the window -----------------------------------------------------------------------

class HelpMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        appFolder = scratch.makeAppFolder();
        // The handler is set through a static call and captures this fixture, so TearDown has to
        // clear it before the fixture is destroyed.
        DesktopOpener::setHandler([this](const QUrl& url) {
            opened << url;
            return opens;
        });
        window = std::make_unique<frmMain>();
        window->prompter().setSuppressBoxes(true);
    }
    void TearDown() override
    {
        DesktopOpener::setHandler({});
        // Undoes the override one of the tests sets; otherwise a later test in the same process
        // would search that test's folder.
        HelpFile::setProgramFolderOverride(QString());
    }

    void clickHelp() { child<QAction>(window.get(), QStringLiteral("mnu_Help_Help"))->trigger(); }
    // Joins kind, title and text with bars, so one string comparison covers the whole box.
    QStringList boxes() const
    {
        QStringList texts;
        for (const QtPrompter::Shown& shown : window->prompter().shown()) {
            texts << shown.kind + QLatin1Char('|') + shown.title + QLatin1Char('|') + shown.text;
        }
        return texts;
    }

    Scratch scratch;
    QString appFolder;
    QList<QUrl> opened;
    // Read through the captured fixture at each call, so a test can still change it after SetUp.
    bool opens = true;
    std::unique_ptr<frmMain> window;
};

TEST_F(HelpMenuTest, OpensTheUserGuideBesideTheProgram)
{
    // The build copies the guide where an install puts it, relative to the program.
    const QString guide = QStringLiteral(BRV_TEST_GUIDE_PATH);
    // Stops here with the path when the guide was not built, before the comparisons below fail
    // less clearly.
    ASSERT_TRUE(QFileInfo(guide).isFile()) << guide.toStdString();
    clickHelp();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile(guide));
    EXPECT_TRUE(boxes().isEmpty());

    QFile page(guide);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Brevanto User Guide</title>")));
}

TEST_F(HelpMenuTest, OpensTheCompiledHelpFileWhereItExists)
{
    // Written after the window was built, so the click only finds it if the lookup happens at that
    // time. The guide exists as well, and the compiled file still wins.
    const QString chm = scratch.write(QStringLiteral("app/Brevanto.chm"), "ITSF");
    clickHelp();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile(chm));
}

TEST_F(HelpMenuTest, SaysSoWhenThereIsNoHelp)
{
    QDir().mkpath(scratch.file(QStringLiteral("bare/bin")));
    // Moves the search for the guide to bare/share, which is never created, so both candidates are
    // absent.
    HelpFile::setProgramFolderOverride(scratch.file(QStringLiteral("bare/bin")));
    clickHelp();
    EXPECT_TRUE(opened.isEmpty());
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first(),
              QStringLiteral("information|Brevanto|The help cannot be found. Neither of these files exists:\r\n\r\n")
                  + QDir::toNativeSeparators(appFolder + QStringLiteral("Brevanto.chm")) + QStringLiteral("\r\n")
                  + QDir::toNativeSeparators(scratch.file(QStringLiteral("bare/share/brevanto/help/index.html"))));
}

TEST_F(HelpMenuTest, SaysSoWhenTheDesktopCannotOpenIt)
{
    // The handler records the URL before it returns false, so one attempt is still counted below.
    opens = false;
    clickHelp();
    ASSERT_EQ(opened.size(), 1);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(
        shown.first().startsWith(QStringLiteral("information|Brevanto|The desktop could not open the help file.")));
    EXPECT_TRUE(shown.first().endsWith(QDir::toNativeSeparators(QStringLiteral(BRV_TEST_GUIDE_PATH))));
}

// ---- the program's own options ----------------------------------------------------------------

struct OptionRun
{
    // Stays at -1 when the program does not finish in time or crashes, so a check for 0 fails in
    // both cases.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with no display at all: an option answered before the application object
// exists ends cleanly; anything that reached for a display would fail.
OptionRun runWithoutDisplay(const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Forces the X11 plugin. An inherited value such as offscreen would let the program start
    // without a display and make these tests meaningless.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(BRV_BIN_DIR "/brevanto"), arguments);
    OptionRun run;
    if (!program.waitForFinished(60000)) {
        // Waits again after the kill so that the QProcess is not destroyed while its process still
        // runs.
        program.kill();
        program.waitForFinished();
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit.
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = QString::fromUtf8(program.readAllStandardOutput());
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
}

TEST(ProgramOptions, VersionIsAnsweredWithoutADisplay)
{
    const OptionRun run = runWithoutDisplay({QStringLiteral("--version")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("brevanto " BRV_TEST_PROJECT_VERSION "\n"));
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
}

TEST(ProgramOptions, HelpIsAnsweredWithoutADisplay)
{
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const OptionRun run = runWithoutDisplay({option});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: brevanto [PROJECT.brv] [--help | --version]\n")))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("--version")));
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
}

TEST(ProgramOptions, WithoutAnOptionTheProgramNeedsItsDisplay)
{
    // The counter-check of the two above: the same run without the option does reach for one.
    const OptionRun run = runWithoutDisplay({});
    // A crash counts too: Qt aborts when it cannot load its platform plugin, which arrives here as
    // -1.
    EXPECT_NE(run.exitCode, 0);
}

} // namespace

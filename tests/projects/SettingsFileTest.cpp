/*
 * Checks how the settings ini is loaded at start, saved from the options dialog and updated with
 * the window rectangle at exit, and how that rectangle is converted and placed on screens. The
 * fixture gives its tests an ini path in a scratch folder; they call the load and save functions,
 * then check both the returned structs and what the file holds. Whether the ini exists before the
 * load matters, since a missing file and an incomplete one give different results. The two
 * WindowRect tests are pure arithmetic and touch no file.
 */
#include "projects/SettingsFile.h"

#include "projects/ProfileFile.h"
#include "support/Scratch.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {
class SettingsFileTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so no ini content carries over. Only the path
    // is set here; the first-start test relies on the file not being there yet.
    void SetUp() override
    {
        scratch.makeAppFolder();
        ini = scratch.file(QStringLiteral("app/Brevanto.ini"));
    }

    // Reads the file again on each call, so it shows the latest save.
    QString text() const { return QString::fromUtf8(readAll(ini)); }

    Scratch scratch;
    QString ini;
};

TEST_F(SettingsFileTest, FirstStartCreatesTheFileWithOnlyTheLogFormat)
{
    const StartupSettings start = loadStartupSettings(ini);
    // Keep belongs to the missing file, not to SavePosition being 0: an existing file without that
    // key gives CenterOnScreen, as the next test shows.
    EXPECT_EQ(start.placement, StartPlacement::Keep);
    EXPECT_EQ(start.values.logFormat, QStringLiteral("Text Format"));
    EXPECT_TRUE(start.values.smtpServer.isEmpty());
    EXPECT_EQ(start.values.savePosition, 0);
    ASSERT_TRUE(QFile::exists(ini));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("LOGFILE"), QStringLiteral("Format")),
              QStringLiteral("Text Format"));
    EXPECT_FALSE(text().contains(QStringLiteral("SMTP"), Qt::CaseInsensitive));
    EXPECT_FALSE(text().contains(QStringLiteral("WINDOW"), Qt::CaseInsensitive));
}

// The default format is tied to creating the file. Once any ini exists, a missing Format stays
// empty and is not filled in.
TEST_F(SettingsFileTest, AnExistingFileWithoutTheFormatGivesAnEmptyFormat)
{
    WriteProfileString(QStringLiteral("SMTP"), QStringLiteral("Server"), QStringLiteral("mail.example.org"), ini);
    const StartupSettings start = loadStartupSettings(ini);
    EXPECT_TRUE(start.values.logFormat.isEmpty());
    EXPECT_EQ(start.values.smtpServer, QStringLiteral("mail.example.org"));
    EXPECT_EQ(start.placement, StartPlacement::CenterOnScreen);
}

// The two flags are text because they go into the ini as they stand and also form the test's name.
struct PlacementCase
{
    const char* savePosition;
    const char* startMaximized;
    StartPlacement expected;
};

class StartPlacementTest : public SettingsFileTest, public ::testing::WithParamInterface<PlacementCase>
{
};

TEST_P(StartPlacementTest, FollowsSavePositionAndStartMaximized)
{
    const PlacementCase c = GetParam();
    WriteProfileString(QStringLiteral("WINDOW"), QStringLiteral("SavePosition"), QLatin1String(c.savePosition), ini);
    WriteProfileString(QStringLiteral("WINDOW"), QStringLiteral("StartMaximized"), QLatin1String(c.startMaximized),
                       ini);
    // The rectangle is stored in all four cases, so only the two flags can decide the placement.
    WriteProfileString(QStringLiteral("WINDOW"), QStringLiteral("Top"), QStringLiteral("1500"), ini);
    WriteProfileString(QStringLiteral("WINDOW"), QStringLiteral("Left"), QStringLiteral("3000"), ini);
    WriteProfileString(QStringLiteral("WINDOW"), QStringLiteral("Height"), QStringLiteral("9000"), ini);
    WriteProfileString(QStringLiteral("WINDOW"), QStringLiteral("Width"), QStringLiteral("12000"), ini);
    const StartupSettings start = loadStartupSettings(ini);
    EXPECT_EQ(start.placement, c.expected);
    if (c.expected == StartPlacement::Restore) {
        EXPECT_EQ(start.rect, (WindowRectTwips {1500, 3000, 9000, 12000}));
        // At 15 twips to a pixel, Left 3000 gives x 200, Top 1500 gives y 100, Width 12000 gives
        // 800 and Height 9000 gives 600. The struct lists top, left, height, width, while QRect
        // takes x, y, width, height.
        EXPECT_EQ(toPixels(start.rect), QRect(200, 100, 800, 600));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartPlacementTest,
                         ::testing::Values(PlacementCase {"0", "0", StartPlacement::CenterOnScreen},
                                           PlacementCase {"0", "1", StartPlacement::CenterOnScreen},
                                           PlacementCase {"1", "0", StartPlacement::Restore},
                                           PlacementCase {"1", "1", StartPlacement::Maximize}),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) {
                             // GoogleTest needs unique names of letters, digits and underscores,
                             // such as SavePosition1_StartMaximized0.
                             return std::string("SavePosition") + info.param.savePosition + "_StartMaximized"
                                 + info.param.startMaximized;
                         });

TEST_F(SettingsFileTest, SavingOptionsWritesEveryKeyTrimmedAndUpdatesTheValues)
{
    loadStartupSettings(ini);
    OptionsValues options;
    options.smtpServer = QStringLiteral("  smtps://mail.example.org:465  ");
    options.smtpUsername = QStringLiteral(" ann ");
    options.smtpPassword = QStringLiteral(" s3cret ");
    options.logFormat = QStringLiteral(" HTML Format ");
    options.saveWindow = 1;
    options.startMaximized = 0;
    AppSettings previous;
    previous.replyTimeout = 7; // keys the dialog does not show survive
    const AppSettings next = saveOptionsValues(ini, options, WindowRectTwips {150, 300, 6000, 9000}, previous);

    EXPECT_EQ(next.smtpServer, QStringLiteral("smtps://mail.example.org:465"));
    EXPECT_EQ(next.smtpUsername, QStringLiteral("ann"));
    EXPECT_EQ(next.smtpPassword, QStringLiteral("s3cret"));
    EXPECT_EQ(next.logFormat, QStringLiteral("HTML Format"));
    EXPECT_EQ(next.savePosition, 1);
    EXPECT_EQ(next.replyTimeout, 7);

    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("SMTP"), QStringLiteral("Server")),
              QStringLiteral("smtps://mail.example.org:465"));
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QStringLiteral("s3cret"));
    // Searches the whole file, so a clear copy under any other key would fail too.
    EXPECT_FALSE(text().contains(QStringLiteral("s3cret"))) << "the password is stored protected";
    EXPECT_EQ(ReadProfileInt(ini, QStringLiteral("WINDOW"), QStringLiteral("Top")), 150);
    EXPECT_EQ(ReadProfileInt(ini, QStringLiteral("WINDOW"), QStringLiteral("Left")), 300);
    EXPECT_EQ(ReadProfileInt(ini, QStringLiteral("WINDOW"), QStringLiteral("Height")), 6000);
    EXPECT_EQ(ReadProfileInt(ini, QStringLiteral("WINDOW"), QStringLiteral("Width")), 9000);

    // Without SavePosition the rectangle is written as zeros.
    options.saveWindow = 0;
    saveOptionsValues(ini, options, WindowRectTwips {150, 300, 6000, 9000}, next);
    // Read as text because a key that was never written reads as empty, which differs from a
    // written 0.
    for (const char* key : {"Top", "Left", "Height", "Width"}) {
        EXPECT_EQ(ReadProfileString(ini, QStringLiteral("WINDOW"), QLatin1String(key)), QStringLiteral("0")) << key;
    }
}

TEST_F(SettingsFileTest, AStoredPasswordThatCannotBeReadIsKeptUnlessANewOneIsTyped)
{
    OptionsValues options;
    options.passwordUndecryptable = true;
    // The text must appear unchanged in the file: encrypting it again would lose the only form its
    // own key can decrypt.
    options.storedPassword = QStringLiteral("opaque-value-of-another-machine");
    AppSettings previous;
    previous.smtpPasswordUndecryptable = true;
    saveOptionsValues(ini, options, {}, previous);
    EXPECT_TRUE(text().contains(QStringLiteral("opaque-value-of-another-machine")));

    // passwordUndecryptable is still set from the first save, so the edit flag and the typed text
    // are what make this save replace the old value.
    options.passwordEdited = true;
    options.smtpPassword = QStringLiteral("new");
    const AppSettings next = saveOptionsValues(ini, options, {}, previous);
    EXPECT_FALSE(text().contains(QStringLiteral("opaque-value-of-another-machine")));
    EXPECT_EQ(next.smtpPassword, QStringLiteral("new"));
    EXPECT_FALSE(next.smtpPasswordUndecryptable);
}

TEST_F(SettingsFileTest, TheWindowRectangleIsWrittenAtExitOnlyWithSavePosition)
{
    // Creates the ini with its log format, which the last check expects to survive the rectangle's
    // save.
    loadStartupSettings(ini);
    AppSettings settings;
    saveWindowRect(ini, settings, WindowRectTwips {15, 30, 45, 60});
    EXPECT_TRUE(ReadProfileString(ini, QStringLiteral("WINDOW"), QStringLiteral("Top")).isEmpty());
    settings.savePosition = 1;
    saveWindowRect(ini, settings, WindowRectTwips {15, 30, 45, 60});
    EXPECT_EQ(ReadProfileInt(ini, QStringLiteral("WINDOW"), QStringLiteral("Width")), 60);
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("LOGFILE"), QStringLiteral("Format")),
              QStringLiteral("Text Format"));
}

TEST(WindowRect, TwipsAndPixelsRoundTrip)
{
    // The negative x stands for a screen left of the primary one; the sign must survive both
    // conversions.
    const QRect px(-1920, 37, 731, 577);
    EXPECT_EQ(toTwips(px), (WindowRectTwips {37 * 15, -1920 * 15, 577 * 15, 731 * 15}));
    EXPECT_EQ(toPixels(toTwips(px)), px);
    // 22 / 15 is about 1.47 and 8 / 15 about 0.53, so both round to 1; cutting off the fraction
    // would turn the left edge into 0.
    EXPECT_EQ(toPixels(WindowRectTwips {22, 8, 0, 0}), QRect(1, 1, 0, 0)); // nearest pixel
}

TEST(WindowRect, ARectangleOffEveryScreenMovesOntoThePrimaryWorkArea)
{
    const QList<QRect> screens {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
    // The work area is 40 pixels shorter than its screen, which shows which one is used for
    // centring: (1280 - 800) / 2 = 240 and (984 - 600) / 2 = 192, where the full screen would give
    // 212.
    const QRect work(0, 0, 1280, 984);
    // On a screen, partly or wholly: kept as stored.
    EXPECT_EQ(placeOnScreens(QRect(2000, 100, 800, 600), screens, work), QRect(2000, 100, 800, 600));
    // Covers x from -700 to 99, so a strip 100 pixels wide on the first screen is enough to keep
    // it.
    EXPECT_EQ(placeOnScreens(QRect(-700, 10, 800, 600), screens, work), QRect(-700, 10, 800, 600));
    // A screen that was unplugged: centred in the primary work area.
    EXPECT_EQ(placeOnScreens(QRect(3500, 200, 800, 600), screens, work), QRect(240, 192, 800, 600));
    // Too large for the work area: shrunk to it.
    EXPECT_EQ(placeOnScreens(QRect(-5000, -5000, 3000, 2000), screens, work), work);
}
} // namespace

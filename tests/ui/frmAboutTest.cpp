/*
 * Exercises the About box both on its own and as opened from the main window. The fixture puts a
 * recorder in place of the desktop's link opening, then builds and shows a fresh box, so a click
 * on a link ends up in a list the tests can read. Clicks come from QTest, while mouse moves are
 * hand-built events sent directly to a widget. One parameterised suite needs no window and checks
 * how a version number is turned into text.
 */
#include "ui/frmAbout.h"

#include "support/Scratch.h"
#include "ui/DesktopOpener.h"
#include "ui/ProductInfo.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// What the box would have opened, instead of the desktop opening it.
class RecordingOpener
{
public:
    // Installs a handler that notes the URL and returns true. The lambda holds this object's
    // address, so the object must stay where it is for as long as the handler is installed.
    RecordingOpener()
    {
        DesktopOpener::setHandler([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    // Puts an empty handler in place, because the recording one would otherwise be left pointing
    // at a destroyed list.
    ~RecordingOpener() { DesktopOpener::setHandler({}); }
    // A copy would have a list of its own while the installed handler kept writing to the first
    // object's, and the copy's destructor would take that handler away.
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    QList<QUrl> opened;
};

class frmAboutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        box = std::make_unique<frmAbout>();
        box->show();
        // A failed wait is fatal, so googletest skips the test body instead of running it against
        // a box that is not showing.
        ASSERT_TRUE(waitUntil([&] { return box->isVisible(); }));
    }

    // The tests below rely on these indexes: 0 is the product name, 1 the version, 2 the legal
    // notice, 3 the web page and 4 the support address.
    QLabel* label(int index) const { return child<QLabel>(box.get(), QStringLiteral("lblMessage_%1").arg(index)); }
    QColor colourOf(int index) const { return label(index)->palette().color(label(index)->foregroundRole()); }
    bool handOver(int index) const
    {
        // A widget without a cursor of its own reports an inherited one, so the attribute is
        // tested as well. A shape other than the arrow is enough to pass.
        return label(index)->testAttribute(Qt::WA_SetCursor) && label(index)->cursor().shape() != Qt::ArrowCursor;
    }
    // A mouse move with no button held, delivered as the window system delivers it (to the
    // widget under the mouse, passed on to its parents while unhandled), on any platform at once.
    static void moveOnto(QWidget* widget, QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, at, widget->mapTo(widget->window(), at), widget->mapToGlobal(at),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent returns after the handlers have run, so colours and cursors can be checked on
        // the next line without waiting.
        QApplication::sendEvent(widget, &move);
    }

    // Members are built in this order and destroyed in reverse, so the recorder is in place before
    // the box exists and outlives it.
    RecordingOpener opener;
    std::unique_ptr<frmAbout> box;
};

TEST_F(frmAboutTest, ShowsTheProductValuesOfTheBuild)
{
    // The expected texts come straight from the CMake cache and project version.
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Brevanto - About"));
    EXPECT_EQ(label(0)->text(), QStringLiteral("Brevanto"));
    EXPECT_EQ(label(1)->text(), QString::fromUtf8(BRV_TEST_VERSION_TEXT));
    EXPECT_EQ(label(2)->text(), QString::fromUtf8(BRV_TEST_LEGAL_NOTICE));
    EXPECT_EQ(label(3)->text(), QString::fromUtf8(BRV_TEST_WEB_PAGE));
    EXPECT_EQ(label(4)->text(), QString::fromUtf8(BRV_TEST_SUPPORT_EMAIL));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(label(i)->frameShape(), QFrame::NoFrame) << i;
        EXPECT_EQ(label(i)->textFormat(), Qt::PlainText) << i;
    }
    auto* logo = child<QLabel>(box.get(), QStringLiteral("Picture1"));
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->pixmap().isNull());
    EXPECT_FALSE(ProductInfo::logo().isNull());
    EXPECT_EQ(ProductInfo::appId(), QString::fromUtf8(BRV_TEST_APP_ID));
}

TEST_F(frmAboutTest, TheNameAndVersionUseTheirFonts)
{
    const QFont name = label(0)->font();
    const QFont version = label(1)->font();
    EXPECT_TRUE(name.bold());
    EXPECT_DOUBLE_EQ(name.pointSizeF(), 15.75);
    // QFont::family gives the family that was asked for, so this holds even on a machine where
    // that font is not installed.
    EXPECT_EQ(name.family(), QStringLiteral("Times New Roman"));
    EXPECT_TRUE(version.bold());
    EXPECT_DOUBLE_EQ(version.pointSizeF(), 9.75);
    EXPECT_FALSE(label(2)->font().bold());
}

TEST_F(frmAboutTest, IsAFixedModalBoxCentredOnTheScreen)
{
    EXPECT_TRUE(box->isModal());
    EXPECT_EQ(box->minimumSize(), box->maximumSize()) << "not resizable";
    // Lower bounds in pixels: 4935 / 15 is 329 and 2670 / 15 is 178.
    EXPECT_GE(box->width(), 4935 / 15);
    EXPECT_GE(box->height(), 2670 / 15);
    const Qt::WindowFlags flags = box->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    const QPoint centre = box->frameGeometry().center();
    const QPoint screen = box->screen()->geometry().center();
    // Centres are rounded to whole pixels, so the horizontal and vertical differences may add up
    // to 2; being off by one in both directions still passes.
    EXPECT_LE((centre - screen).manhattanLength(), 2);
}

struct ClickRow
{
    const char* name;
    int label;
    const char* opens; // nullptr: nothing
};

// googletest finds this by the argument's type and prints the row's name for a case, where it
// would otherwise dump the struct's bytes.
void PrintTo(const ClickRow& row, std::ostream* os)
{
    *os << row.name;
}

class AboutClickTest : public frmAboutTest, public ::testing::WithParamInterface<ClickRow>
{
};

TEST_P(AboutClickTest, AClickClosesTheBoxAndOpensItsLink)
{
    const ClickRow row = GetParam();
    QTest::mouseClick(label(row.label), Qt::LeftButton, Qt::NoModifier, QPoint(3, label(row.label)->height() / 2));
    EXPECT_FALSE(box->isVisible());
    if (row.opens == nullptr) {
        EXPECT_TRUE(opener.opened.isEmpty());
    } else {
        // Fatal on purpose: calling first() on an empty list is undefined.
        ASSERT_EQ(opener.opened.size(), 1);
        EXPECT_EQ(opener.opened.first(), QUrl(QString::fromUtf8(row.opens)));
    }
}

// The mail row joins two string literals at compile time, so the support address macro has to
// expand to a literal.
INSTANTIATE_TEST_SUITE_P(Labels, AboutClickTest,
                         ::testing::Values(ClickRow {"ProductName", 0, nullptr}, ClickRow {"Version", 1, nullptr},
                                           ClickRow {"LegalNotice", 2, nullptr},
                                           ClickRow {"WebPage", 3, BRV_TEST_WEB_PAGE},
                                           ClickRow {"SupportAddress", 4, "mailto:" BRV_TEST_SUPPORT_EMAIL}));

TEST_F(frmAboutTest, AReleaseAwayFromTheLabelIsNoClick)
{
    QTest::mousePress(label(3), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    // The release goes to the label that was pressed, but at x = -20, which is outside its left
    // edge. That must neither close the box nor open the link.
    QTest::mouseRelease(label(3), Qt::LeftButton, Qt::NoModifier, QPoint(-20, 3));
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(opener.opened.isEmpty());
}

// The moves build on each other: each block starts from the colours and cursors the previous one
// left, so their order matters.
TEST_F(frmAboutTest, TheLinkUnderTheMouseTurnsDarkRedWithAHand)
{
    const QColor blue(0, 0, 255);
    const QColor darkRed(128, 0, 0);
    EXPECT_EQ(colourOf(3), blue);
    EXPECT_EQ(colourOf(4), blue);
    EXPECT_FALSE(handOver(3));
    EXPECT_FALSE(handOver(4));

    moveOnto(label(3), QPoint(5, 5));
    EXPECT_EQ(colourOf(3), darkRed);
    EXPECT_TRUE(handOver(3));
    EXPECT_EQ(colourOf(4), blue);
    EXPECT_FALSE(handOver(4));

    // Straight from the web link to the mail link.
    moveOnto(label(4), QPoint(5, 5));
    EXPECT_EQ(colourOf(3), blue);
    EXPECT_FALSE(handOver(3));
    EXPECT_EQ(colourOf(4), darkRed);
    EXPECT_TRUE(handOver(4));

    // Over the name and the notice nothing changes.
    moveOnto(label(0), QPoint(5, 5));
    // The mail link was highlighted by the move before, and crossing another label must not reset
    // it.
    EXPECT_EQ(colourOf(4), darkRed);

    // The box's background resets both links.
    moveOnto(box.get(), QPoint(box->width() - 3, box->height() - 3));
    EXPECT_EQ(colourOf(3), blue);
    EXPECT_EQ(colourOf(4), blue);
    EXPECT_FALSE(handOver(3));
    EXPECT_FALSE(handOver(4));
    EXPECT_EQ(colourOf(0), QApplication::palette().color(QPalette::WindowText));
}

struct VersionRow
{
    const char* version;
    const char* text;
};

void PrintTo(const VersionRow& row, std::ostream* os)
{
    *os << row.version;
}

class VersionTextTest : public ::testing::TestWithParam<VersionRow>
{
};

// Missing parts become 0, so "2" gives " v2.0.0". Leading zeros go, so "1.02.003" gives " v1.2.3",
// and a fourth part is dropped. The blank in front belongs to the result.
TEST_P(VersionTextTest, IsMajorMinorRevisionWithoutLeadingZeros)
{
    EXPECT_EQ(ProductInfo::versionText(QString::fromUtf8(GetParam().version)), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTextTest,
                         ::testing::Values(VersionRow {"0.1.0", " v0.1.0"}, VersionRow {"1.02.003", " v1.2.3"},
                                           VersionRow {"10.0.12", " v10.0.12"}, VersionRow {"2", " v2.0.0"},
                                           VersionRow {"3.4", " v3.4.0"}, VersionRow {"3.4.5.6", " v3.4.5"}));

TEST(AboutFromTheWindow, TheAboutItemShowsTheBoxModallyOverTheWindow)
{
    Scratch scratch;
    scratch.makeAppFolder();
    frmMain window;
    window.prompter().setSuppressBoxes(true);
    window.show();
    bool seen = false;
    QString title;
    bool overWindow = false;
    // Queued before the menu item is triggered, because the modal box runs its own event loop
    // inside trigger(). The lambda runs in that loop, notes what it sees and closes the box, which
    // lets trigger() return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
        seen = box != nullptr;
        if (box != nullptr) {
            title = box->windowTitle();
            overWindow = box->parentWidget() == &window;
            box->close();
        }
    });
    child<QAction>(&window, QStringLiteral("mnu_Help_About"))->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(title, QStringLiteral("Brevanto - About"));
    EXPECT_TRUE(overWindow);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box is gone once closed";
    EXPECT_FALSE(window.windowIcon().isNull());
}

} // namespace

#include "support/QtPrinters.h"
#include "support/Scratch.h"
#include "ui/Step2Panel.h"
#include "ui/UiTestSupport.h"
#include "ui/composer/HtmlPreview.h"
#include "ui/composer/MessageComposer.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <csignal>
#include <gtest/gtest.h>

namespace {

// The HTML preview in the real window. The web view needs a real X server: these run under the
// virtual display of the test services and are skipped without one.
class PreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "the web view needs a display (BRV_TEST_DISPLAY)";
        }
        app = scratch.makeAppFolder();
        window = std::make_unique<frmMain>();
        window->prompter().setSuppressBoxes(true);
        window->show();
        window->ShowStep(2);
        click("optMsgFormat_1");
    }

    template <typename T> T* get(const char* name) { return child<T>(window.get(), QLatin1String(name)); }
    QWidget* step2() { return get<QWidget>("Frame1_1"); }
    bool shown(const char* name) { return get<QWidget>(name)->isVisibleTo(step2()); }
    void click(const char* name) { get<QAbstractButton>(name)->click(); }
    QPlainTextEdit* html() { return get<QPlainTextEdit>("txtHTMLBody"); }
    QWebEngineView* view() { return window->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1")); }
    QString status2() { return get<QLabel>("StatusBar2_Panel1")->text(); }
    QString status1() { return get<QLabel>("StatusBar1_Panel1")->text(); }

    // Toggle Preview with `body` in the editor; true once the view has loaded it.
    bool preview(const QString& body)
    {
        html()->setPlainText(body);
        return toggleAndWait();
    }

    bool toggleAndWait()
    {
        HtmlPreview* p = get<Step2Panel>("Frame1_1")->composer()->preview();
        QSignalSpy loaded(p, &HtmlPreview::loadFinished);
        click("cmdHTMLformat_2");
        return loaded.wait(60000) && loaded.last().at(0).toBool();
    }

    // Runs `script` in a world of its own beside the page (the page's own scripts are off).
    QVariant evaluate(const QString& script)
    {
        std::optional<QVariant> result;
        view()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                      [&result](const QVariant& v) { result = v; });
        waitUntil([&result] { return result.has_value(); });
        return result.value_or(QVariant());
    }

    // The middle of the first element `selector` names, in the view's coordinates.
    QPoint centreOf(const QString& selector)
    {
        const QVariantList r
            = evaluate(QStringLiteral("(function(){var r=document.querySelector('%1')"
                                      ".getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()")
                           .arg(selector))
                  .toList();
        return r.size() == 2 ? QPoint(r[0].toInt(), r[1].toInt()) : QPoint();
    }

    Scratch scratch;
    QString app;
    std::unique_ptr<frmMain> window;
};

TEST_F(PreviewTest, ShowsTheBodyWithItsLocalImagesAndGoesBackToTheEditor)
{
    EXPECT_EQ(view(), nullptr) << "no web view before the first preview";
    QDir().mkpath(scratch.file(QStringLiteral("my pictures")));
    const QString logo = scratch.file(QStringLiteral("my pictures/the logo.png"));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(logo));
    const QString body = QStringLiteral("<html><body><h1>Καλημέρα ~FIRSTNAME~</h1>\n<img src='") + logo
        + QStringLiteral("'></body></html>");

    ASSERT_TRUE(preview(body));
    ASSERT_NE(view(), nullptr);
    EXPECT_TRUE(view()->isVisible());
    EXPECT_FALSE(shown("txtHTMLBody"));
    EXPECT_TRUE(shown("StatusBar2"));
    EXPECT_TRUE(shown("cmdBrowser_0"));
    EXPECT_FALSE(shown("icmbAttachmentIL"));
    EXPECT_EQ(status2(), QStringLiteral("Done"));
    EXPECT_EQ(view()->url(), QUrl::fromLocalFile(app + QStringLiteral("HTML.html")));
    // The text arrives as written, whatever the page declares, and the image from its file.
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelector('h1').textContent")).toString(),
              QStringLiteral("Καλημέρα ~FIRSTNAME~"));
    EXPECT_EQ(evaluate(QStringLiteral("document.images[0].naturalWidth")).toInt(), 40);

    // A file opened while previewing goes into the editor; the view shows it after the next toggle.
    window->prompter().setNextFileName(scratch.write(QStringLiteral("next.htm"), "<p id='opened'>opened</p>"));
    click("cmdHTMLformat_0");
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelector('h1').textContent")).toString(),
              QStringLiteral("Καλημέρα ~FIRSTNAME~"));
    EXPECT_EQ(html()->toPlainText(), QStringLiteral("<p id='opened'>opened</p>"));
    click("cmdHTMLformat_2");
    ASSERT_TRUE(toggleAndWait());
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('opened').textContent")).toString(),
              QStringLiteral("opened"));
    html()->setPlainText(body);
    click("cmdHTMLformat_2");
    ASSERT_TRUE(toggleAndWait());

    // Back to the editor with the same text; the file stays until the window closes.
    click("cmdHTMLformat_2");
    EXPECT_TRUE(shown("txtHTMLBody"));
    EXPECT_FALSE(shown("WebBrowser1Host"));
    EXPECT_FALSE(shown("StatusBar2"));
    EXPECT_TRUE(shown("icmbAttachmentIL"));
    EXPECT_EQ(html()->toPlainText(), body);
    EXPECT_TRUE(QFile::exists(app + QStringLiteral("HTML.html")));

    // A later preview shows the edited body, not a cached one.
    ASSERT_TRUE(preview(QStringLiteral("<p id='x'>second</p>")));
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('x').textContent")).toString(),
              QStringLiteral("second"));

    // The text tab and back: the HTML tab returns in editing mode.
    get<QTabBar>("TabStrip1")->setCurrentIndex(0);
    get<QTabBar>("TabStrip1")->setCurrentIndex(1);
    EXPECT_TRUE(shown("txtHTMLBody"));
    EXPECT_TRUE(shown("icmbAttachmentIL"));
    EXPECT_FALSE(shown("cmdBrowser_0"));
    saveShot(window.get(), QStringLiteral("preview"));
}

TEST_F(PreviewTest, MakesNoNetworkRequestAndRunsNoScript)
{
    // Everything the page could fetch points at a listener on loopback that counts connections.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = listener.nextPendingConnection()) {
            ++connections;
            s->setParent(&listener);
        }
    });
    const QString remote = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    QString body = QStringLiteral(
        "<html><head><link rel='stylesheet' href='%1/style.css'><link rel='preconnect' href='%1'>"
        "<link rel='dns-prefetch' href='%1'><link rel='prefetch' href='%1/next.html'><link rel='icon' href='%1/i.ico'>"
        "<style>body { background: url('%1/bg.png') } @import url('%1/more.css');"
        " @font-face { font-family: f; src: url('%1/f.woff') } p { font-family: f }</style>"
        "<script src='%1/tracker.js'></script></head>"
        "<body><p><a id='away' href='%1/landing'>landing page</a></p><p>Hello</p><img "
        "src='%1/pixel.gif?user=~TO~'><img srcset='%1/a.png 2x'>"
        "<iframe src='%1/frame.html'></iframe><video poster='%1/poster.png' src='%1/v.mp4'></video>"
        "<object data='%1/o.swf'></object>"
        "<script>document.title = 'ran'; document.body.setAttribute('data-ran', '1');"
        " new Image().src = '%1/from-script.gif';</script>"
        "<img src='missing.png' onerror=\"this.setAttribute('data-ran', '1')\">"
        "</body></html>");
    body = body.arg(remote);

    ASSERT_TRUE(preview(body));
    // Clicking the link opens nothing either.
    const QPoint link = centreOf(QStringLiteral("#away"));
    QTest::mouseClick(view()->focusProxy(), Qt::LeftButton, {}, link);
    waitUntil([this] { return status2().startsWith(QStringLiteral("Not opened")); }, 5000);
    EXPECT_EQ(status2(), QStringLiteral("Not opened in the preview: %1/landing").arg(remote));
    // A page that reached the network would have done so by now; then the view is asked again.
    QTest::qWait(1500);
    EXPECT_EQ(evaluate(QStringLiteral("document.querySelectorAll('p')[1].textContent")).toString(),
              QStringLiteral("Hello"));
    EXPECT_EQ(connections, 0);
    EXPECT_NE(view()->title(), QStringLiteral("ran"));
    EXPECT_EQ(evaluate(QStringLiteral("document.body.getAttribute('data-ran')")), QVariant());
    EXPECT_EQ(view()->url(), QUrl::fromLocalFile(app + QStringLiteral("HTML.html")));

    // The listener itself answers: the count above would have seen the page.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    EXPECT_TRUE(waitUntil([&] { return connections == 1; }, 5000));
}

TEST_F(PreviewTest, PrintMessagePrintsTheRenderedPageWhilePreviewing)
{
    ASSERT_TRUE(preview(QStringLiteral("<html><body><h1>Rendered title</h1><p>Hello &amp; welcome</p></body></html>")));
    HtmlPreview* p = get<Step2Panel>("Frame1_1")->composer()->preview();
    QSignalSpy printed(p, &HtmlPreview::printFinished);
    const QString pdf = scratch.file(QStringLiteral("page.pdf"));
    window->prompter().setNextPrintFile(pdf);
    click("cmdHTMLformat_1");
    ASSERT_TRUE(printed.wait(60000));
    EXPECT_TRUE(printed.last().at(0).toBool());
    const QString text = pdfText(pdf).simplified();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Rendered title Hello & welcome"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('<'))) << text.toStdString();

    // Cancelled: nothing printed.
    window->prompter().setNextPrintFile(QString());
    click("cmdHTMLformat_1");
    EXPECT_EQ(printed.size(), 1);
}

TEST_F(PreviewTest, TheNavigationButtonsAndTheStatusLine)
{
    const QString second = scratch.write(QStringLiteral("second page.html"), "<p id='second'>Second page</p>");
    ASSERT_TRUE(preview(QStringLiteral("<p><a id='next' href='") + QUrl::fromLocalFile(second).toString()
                        + QStringLiteral("'>next</a></p><p style='height:3000px'></p>")));
    const QUrl first = view()->url();

    // Back with no history is ignored.
    click("cmdBrowser_0");
    QTest::qWait(200);
    EXPECT_EQ(view()->url(), first);

    // Pointing at a link shows where it goes; leaving it shows the load status again.
    const QPoint link = centreOf(QStringLiteral("#next"));
    QTest::mouseMove(view()->focusProxy(), link);
    EXPECT_TRUE(waitUntil([&] { return status2() == QUrl::fromLocalFile(second).toString(); }, 10000))
        << status2().toStdString();
    QTest::mouseMove(view()->focusProxy(), link + QPoint(0, 300));
    EXPECT_TRUE(waitUntil([&] { return status2() == QStringLiteral("Done"); }, 10000)) << status2().toStdString();

    HtmlPreview* p = get<Step2Panel>("Frame1_1")->composer()->preview();
    QSignalSpy loaded(p, &HtmlPreview::loadFinished);
    QTest::mouseClick(view()->focusProxy(), Qt::LeftButton, {}, link);
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_EQ(view()->url(), QUrl::fromLocalFile(second));

    click("cmdBrowser_0");
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_EQ(view()->url(), first);
    click("cmdBrowser_1");
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_EQ(view()->url(), QUrl::fromLocalFile(second));

    // Refresh reads the file again.
    scratch.write(second, "<p id='second'>Changed on disk</p>");
    click("cmdBrowser_3");
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('second').textContent")).toString(),
              QStringLiteral("Changed on disk"));
    click("cmdBrowser_2"); // nothing to stop
    EXPECT_EQ(view()->url(), QUrl::fromLocalFile(second));
}

TEST_F(PreviewTest, ARenderProcessThatDiesIsReportedAndThePreviewRecovers)
{
    ASSERT_TRUE(preview(QStringLiteral("<p>before</p>")));
    const qint64 pid = view()->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_TRUE(waitUntil([this] { return status1().startsWith(QStringLiteral("The preview could not be shown")); }))
        << status1().toStdString();
    EXPECT_EQ(status2(), status1());

    // The editor is still there, and the next preview starts a new renderer.
    click("cmdHTMLformat_2");
    EXPECT_TRUE(shown("txtHTMLBody"));
    html()->setPlainText(QStringLiteral("<p id='x'>after</p>"));
    ASSERT_TRUE(toggleAndWait());
    EXPECT_EQ(evaluate(QStringLiteral("document.getElementById('x').textContent")).toString(), QStringLiteral("after"));
}

TEST_F(PreviewTest, ARenderProcessThatCannotStartIsReported)
{
    // The engine reads where its helper program lies once, when the first view is made: this case
    // needs a process of its own (CTest runs each case alone).
    if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
        GTEST_SKIP() << "runs only alone";
    }
    qputenv("QTWEBENGINEPROCESS_PATH", "/bin/false");
    html()->setPlainText(QStringLiteral("<p>never shown</p>"));
    click("cmdHTMLformat_2");
    EXPECT_TRUE(waitUntil([this] { return !status1().isEmpty(); }, 60000));
    EXPECT_TRUE(status1().startsWith(QStringLiteral("The preview could not be shown"))) << status1().toStdString();
    click("cmdHTMLformat_2");
    EXPECT_TRUE(shown("txtHTMLBody"));
    EXPECT_EQ(html()->toPlainText(), QStringLiteral("<p>never shown</p>"));
}

} // namespace

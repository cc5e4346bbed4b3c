/*
 * Runs whole mailings through the main window's buttons and menu items and checks both ends: what
 * the window shows and what a loopback SMTP peer received. A test normally writes a CSV list,
 * loads a project for it, points the settings at its server, queues the prompter's answer and
 * clicks. The run goes on after the click returns, so tests wait for runFinished while the event
 * loop turns. Between the click and that signal they check which controls are enabled, how the
 * window reacts and whether it may close.
 */
#include "support/Scratch.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/SmtpTestServer.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A mailing of a CSV list sent through the window's own buttons, to a real SMTP server on loopback.
class SendThroughWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scratch.makeAppFolder();
        window = std::make_unique<frmMain>();
        window->prompter().setSuppressBoxes(true);
        window->show();
    }

    // Writes a header and numbered rows, so that a received message can be traced to its record:
    // writeList(2) gives person1 with Name1 and person2 with Name2. The file name is fixed, so a
    // second call in one test replaces the list.
    QString writeList(int records)
    {
        QByteArray csv = "Email,First\r\n";
        for (int i = 1; i <= records; ++i) {
            csv += QStringLiteral("person%1@example.org,Name%1\r\n").arg(i).toUtf8();
        }
        return scratch.write(QStringLiteral("list.csv"), csv);
    }

    // Sets all controls at once through a project. The mapped names Email and First must match the
    // header that writeList() writes.
    void fillControls(const QString& list, int delay = 0)
    {
        MailingProject p;
        p.source.sourceType = SourceType::TextCsv;
        p.source.textFile = list;
        p.source.textHasHeaders = 1;
        p.fieldMap[Role::To] = QStringLiteral("Email");
        p.fieldMap[Role::FirstName] = QStringLiteral("First");
        p.message.fromOverride = QStringLiteral("sender@example.org");
        p.message.subject = QStringLiteral("Hello ~FIRSTNAME~");
        p.message.textBody = QStringLiteral("Dear ~FIRSTNAME~,\r\nthis is the news.");
        p.message.delaySeconds = delay;
        window->setProject(p);
    }

    // Changes a copy of the current settings and hands it back whole, so the other settings stay.
    // The fixture does not call startUp(), so the log format is given here together with the
    // server.
    void useServer(const QString& address, int replyTimeout = 60)
    {
        AppSettings s = window->settings();
        s.smtpServer = address;
        s.logFormat = QStringLiteral("Text Format");
        s.replyTimeout = replyTimeout;
        window->setSettings(s);
    }

    template <typename T> T* get(const char* name) { return child<T>(window.get(), QLatin1String(name)); }
    // Any number other than 1 reads the third panel, which holds the "n of m Complete" count.
    QString panel(int n) { return get<QLabel>(n == 1 ? "StatusBar1_Panel1" : "StatusBar1_Panel3")->text(); }

    // Send and Test Send with their menu items; Stop and its menu item.
    void expectIdle(bool idle)
    {
        // Checks both directions: whatever allows a start must be the exact opposite of whatever
        // allows a stop. This does not fit the time between Stop and the end of the run, when both
        // sides are disabled.
        EXPECT_EQ(get<QPushButton>("cmdSend")->isEnabled(), idle);
        EXPECT_EQ(get<QAction>("mnu_File_SendEmail")->isEnabled(), idle);
        EXPECT_EQ(get<QPushButton>("cmdSendTest")->isEnabled(), idle);
        EXPECT_EQ(get<QAction>("mnu_File_SendTestEmail")->isEnabled(), idle);
        EXPECT_EQ(get<QPushButton>("cmdStop")->isEnabled(), !idle);
        EXPECT_EQ(get<QAction>("mnu_File_StopEmail")->isEnabled(), !idle);
    }

    // Declared before the window so that it is destroyed after it, while the window may still use
    // files in the folder.
    Scratch scratch;
    std::unique_ptr<frmMain> window;
};

TEST_F(SendThroughWindowTest, ACsvListIsSentWithTheStatusTextsAndProgress)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    useServer(server.address());
    fillControls(writeList(3));
    QSignalSpy finished(window.get(), &frmMain::runFinished);

    window->prompter().setNextAnswer(true);
    // The click returns while the run is still under way, which is why the busy state can be
    // checked right after it.
    get<QPushButton>("cmdSend")->click();
    expectIdle(false);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    // The end of the run and the server's own record are separate events, so the server is waited
    // for before its messages are read.
    ASSERT_TRUE(server.waitForMessages(3));
    const QList<ReceivedMessage> messages = server.messages();
    ASSERT_EQ(messages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The index starts at 0 and the records at 1, hence the added 1. This also checks that the
        // messages arrive in list order.
        EXPECT_EQ(messages[i].rcptTos, QStringList {QStringLiteral("person%1@example.org").arg(i + 1)});
        EXPECT_TRUE(messages[i].raw.contains(QStringLiteral("Subject: Hello Name%1").arg(i + 1).toUtf8()));
    }
    EXPECT_EQ(panel(1), QStringLiteral("Finished Processing Messages"));
    EXPECT_EQ(panel(3), QStringLiteral("3 of 3 Complete"));
    auto* progress = get<QProgressBar>("ProgressBar1");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->maximum(), 3);
    EXPECT_EQ(progress->value(), 3);
    expectIdle(true);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    const auto shown = window->prompter().shown();
    // Exactly one box: the run asks before it starts and reports its end only in the status area.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].kind, QStringLiteral("question"));
    EXPECT_EQ(shown[0].text, QStringLiteral("Are you sure you want to begin sending emails?"));
}

TEST_F(SendThroughWindowTest, NoAnswerAndMissingItemsSendNothing)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    fillControls(writeList(2));
    // No SMTP server set: the missing items are shown and nothing else happens.
    get<QAction>("mnu_File_SendEmail")->trigger();
    ASSERT_EQ(window->prompter().shown().size(), 1);
    EXPECT_TRUE(window->prompter().shown()[0].text.startsWith(QStringLiteral("Missing the following info:")));
    EXPECT_TRUE(window->prompter().shown()[0].text.contains(QStringLiteral("- SMTP Server")));
    expectIdle(true);

    useServer(server.address());
    window->prompter().setNextAnswer(false);
    get<QPushButton>("cmdSend")->click();
    expectIdle(true);
    EXPECT_FALSE(window->runActive());
    // Checked at the end so that it covers both attempts, the one with missing items and the one
    // answered No.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(SendThroughWindowTest, TheWindowAnswersWhileTheServerStallsAndStopEndsTheRun)
{
    // The server takes message 1 and then stops answering at the end of message 2.
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start({QStringLiteral("--stall"), QStringLiteral("DOT@2")})) << peer.error().toStdString();
    // A reply timeout of 4 instead of 60 keeps the wait for the missing answer short. The checks
    // up to the Stop click have to happen before it runs out.
    useServer(peer.address(), 4);
    fillControls(writeList(5), 1);
    QSignalSpy finished(window.get(), &frmMain::runFinished);

    window->prompter().setNextAnswer(true);
    get<QPushButton>("cmdSend")->click();
    // Message 2 has reached the server, which does not answer.
    ASSERT_TRUE(waitUntil([&] { return peer.messagesReceived() == 2; }))
        << peer.log().join(QLatin1Char('\n')).toStdString();

    // The event loop keeps turning while the run waits for the server.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    // Ten ticks of 20 ms need about 200 ms, well inside the 1500 ms limit. A run that blocked the
    // event loop would leave the counter near 0.
    timer.start(20);
    waitUntil([&] { return ticks >= 10; }, 1500);
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(finished.count(), 0) << "the stall must still be under way";
    // It resizes, and the delay slider acts.
    window->resize(window->width() + 40, window->height() + 30);
    QCoreApplication::processEvents();
    // The project was loaded with a delay of 1, so 0 is a real change; a slider set to the value
    // it already has emits no valueChanged.
    get<QSlider>("Slider1")->setValue(0);
    EXPECT_EQ(get<QLabel>("lblDelay")->text(), QStringLiteral("0 sec"));

    // It refuses to close under the run.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(window->prompter().shown().isEmpty());
    EXPECT_EQ(window->prompter().shown().last().kind, QStringLiteral("critical"));
    EXPECT_TRUE(window->prompter().shown().last().text.startsWith(QStringLiteral("This application is busy!")));

    // Stop: the record under way is finished; Send comes back only when the run has returned.
    get<QPushButton>("cmdStop")->click();
    // Neither idle nor running: Stop has been used up, and Send must stay off until the run
    // returns, so expectIdle() cannot be used here.
    EXPECT_FALSE(get<QPushButton>("cmdStop")->isEnabled());
    EXPECT_FALSE(get<QAction>("mnu_File_StopEmail")->isEnabled());
    EXPECT_FALSE(get<QPushButton>("cmdSend")->isEnabled());
    EXPECT_FALSE(get<QPushButton>("cmdSendTest")->isEnabled());
    EXPECT_FALSE(window->close());

    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 30000));
    // Message 2 counts as processed although its answer never came, and records 3 to 5 are not
    // begun.
    EXPECT_EQ(panel(3), QStringLiteral("2 of 5 Complete"));
    EXPECT_EQ(panel(1), QStringLiteral("Finished Processing Messages"));
    EXPECT_EQ(peer.messagesReceived(), 2);
    expectIdle(true);
    // With the run over, close() goes on to the exit question again, which this choice answers.
    window->prompter().setNextExitChoice(Prompter::ExitChoice::Exit);
    EXPECT_TRUE(window->close());
}

TEST_F(SendThroughWindowTest, TestSendMailsOneCopyToTheTypedAddress)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    useServer(server.address());
    fillControls(writeList(2));
    QSignalSpy finished(window.get(), &frmMain::runFinished);

    // Cancel sends nothing and leaves the controls idle.
    window->prompter().setNextInput(std::nullopt);
    get<QPushButton>("cmdSendTest")->click();
    // A cancelled input still emits runFinished, and does so before click() returns. The real test
    // send therefore brings the count to 2.
    ASSERT_EQ(finished.count(), 1);
    expectIdle(true);
    EXPECT_EQ(server.connectionCount(), 0);

    // The spaces around the address are there to be removed; the recipient below must be the bare
    // address.
    window->prompter().setNextInput(QStringLiteral("  tester@example.org "));
    get<QAction>("mnu_File_SendTestEmail")->trigger();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "a test send keeps the normal pointer";
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }));
    ASSERT_TRUE(server.waitForMessages(1));
    const ReceivedMessage message = server.messages().constFirst();
    EXPECT_EQ(message.rcptTos, QStringList {QStringLiteral("tester@example.org")});
    // A test message carries the field's name in place of a value from the list: FirstName, not
    // Name1.
    EXPECT_TRUE(message.raw.contains("Subject: Hello FirstName"));
    EXPECT_EQ(panel(1), QStringLiteral("Finished Processing Messages"));
    // The total is 1 although the list has two records, since a test send is a single message.
    EXPECT_EQ(panel(3), QStringLiteral("1 of 1 Complete"));
    EXPECT_EQ(get<QProgressBar>("ProgressBar1")->maximum(), 1);
    EXPECT_EQ(get<QProgressBar>("ProgressBar1")->value(), 1);
    expectIdle(true);
    const auto shown = window->prompter().shown();
    ASSERT_GE(shown.size(), 1);
    EXPECT_EQ(shown[0].kind, QStringLiteral("input"));
    EXPECT_EQ(shown[0].text, QStringLiteral("Please enter a valid Email Address to receive this Test Message:"));
}

} // namespace

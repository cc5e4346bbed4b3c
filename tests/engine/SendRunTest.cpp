#include "RecordingMailComponent.h"
#include "SendRunTestSupport.h"
#include "engine/TestSendRun.h"
#include "support/ParsedMessage.h"
#include "support/ScriptedPrompter.h"
#include "support/SmtpTestServer.h"
#include "support/TestClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <functional>
#include <utility>

namespace {

QString subjectOf(const ReceivedMessage& m)
{
    const auto parsed = ParsedMessage::parse(m.raw);
    return parsed ? parsed->header("Subject") : QString();
}

QString headerSection(const QByteArray& raw)
{
    return QString::fromUtf8(raw.left(raw.indexOf("\r\n\r\n") + 2));
}

class SendRunTest : public SendRunFixture
{
protected:
    void SetUp() override
    {
        SendRunFixture::SetUp();
        ASSERT_TRUE(m_server.start()) << m_server.error().toStdString();
        m_settings.smtpServer = m_server.address();
    }

    SmtpTestServer m_server;
};

// A list mixing the three reasons to skip with addresses to send to comes out the same whichever
// number of connections carries it: the same texts in the same order, one row per record, the
// right message to the right address.
class SendRunConnectionsTest : public SendRunTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(SendRunConnectionsTest, EveryRecordSettlesOnceAndInOrder)
{
    setList("Email,First\r\n"
            "ann@example.com,Ann\r\n"
            "\"\",Empty\r\n"
            ",Null\r\n"
            "bob at example,NoAt\r\n"
            "cid@example.com,Cid\r\n"
            "dan@example.com,Dan\r\n"
            "eve@example.com,Eve\r\n");
    const SendSummary summary = send(GetParam());

    EXPECT_EQ(m_events,
              expectedEvents(strings({"Processing - ann@example.com", "Skipping - Unknown", "Skipping - Unknown",
                                      "Skipping - bob at example", "Processing - cid@example.com",
                                      "Processing - dan@example.com", "Processing - eve@example.com"}),
                             7));
    EXPECT_EQ(
        activityRows(),
        strings({"1,ann@example.com,Successful,", "2,Unknown,Skipped,Email Address is Zero Length String",
                 "3,Unknown,Skipped,Email Address is Null", "4,bob at example,Skipped,Email Address is Invalid",
                 "5,cid@example.com,Successful,", "6,dan@example.com,Successful,", "7,eve@example.com,Successful,"}));
    EXPECT_EQ(summary.total, 7);
    EXPECT_EQ(summary.handled, 7);
    EXPECT_EQ(summary.sent, 4);
    EXPECT_EQ(summary.skipped, 3);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_FALSE(summary.endedEarly());

    ASSERT_TRUE(m_server.waitForMessages(4));
    QStringList got;
    for (const ReceivedMessage& m : m_server.messages()) {
        got << m.rcptTos.join(QLatin1Char(';')) + QLatin1Char(' ') + subjectOf(m);
    }
    got.sort();
    EXPECT_EQ(got,
              strings({"ann@example.com News for Ann", "cid@example.com News for Cid", "dan@example.com News for Dan",
                       "eve@example.com News for Eve"}));
    EXPECT_EQ(errorEntries(QStringLiteral("ProcessRecords")), 0);
}

INSTANTIATE_TEST_SUITE_P(Connections, SendRunConnectionsTest, ::testing::Values(1, 2));

class SendRunSettingsConnectionsTest : public SendRunTest, public ::testing::WithParamInterface<int>
{
};

// Without a number given to the run, [SMTP] Connections of its settings bounds the connections;
// the rows stay in record order whatever the number.
TEST_P(SendRunSettingsConnectionsTest, TheSettingsBoundTheConnections)
{
    m_settings.connections = GetParam();
    setNumberedList(40);

    const SendSummary summary = send(0);

    EXPECT_EQ(summary.sent, 40);
    ASSERT_TRUE(m_server.waitForMessages(40));
    EXPECT_LE(m_server.connectionCount(), GetParam());
    if (GetParam() == 1) {
        EXPECT_EQ(m_server.connectionCount(), 1);
    }
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(rows.at(i), QStringLiteral("%1,p%1@example.com,Successful,").arg(i + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, SendRunSettingsConnectionsTest, ::testing::Values(1, 3, 8));

// One connection carries every message of a run; at delay 0 a second one joins once the first
// has delivered, and every message still reaches its own recipient.
TEST_F(SendRunTest, OneConnectionServesTheRunAndASecondOneJoinsAtDelayZero)
{
    setNumberedList(30);

    SendSummary summary = send(1);
    EXPECT_EQ(summary.sent, 30);
    ASSERT_TRUE(m_server.waitForMessages(30));
    EXPECT_EQ(m_server.connectionCount(), 1);

    for (const QString& f :
         QDir(m_app + QStringLiteral("Logs")).entryList({QStringLiteral("Activity*")}, QDir::Files)) {
        QFile::remove(m_app + QStringLiteral("Logs/") + f);
    }
    summary = send(2);
    EXPECT_EQ(summary.sent, 30);
    ASSERT_TRUE(m_server.waitForMessages(60));
    EXPECT_EQ(m_server.connectionCount(), 3);
    const QList<ReceivedMessage> messages = m_server.messages();
    for (qsizetype i = 30; i < messages.size(); ++i) {
        const QString to = messages.at(i).rcptTos.value(0);
        const QString n = to.mid(1, to.indexOf(QLatin1Char('@')) - 1);
        EXPECT_EQ(subjectOf(messages.at(i)), QStringLiteral("News for P") + n);
    }
    QStringList expected;
    for (int i = 1; i <= 30; ++i) {
        expected << QStringLiteral("%1,p%1@example.com,Successful,").arg(i);
    }
    EXPECT_EQ(activityRows(), expected);
}

// A server that takes one connection per client: the second connection cannot take its first
// message, so that message goes over the first connection and the run keeps to it.
TEST_F(SendRunTest, ASecondConnectionThatCannotConnectIsGivenUp)
{
    const quint16 closedPort = freeLoopbackPort();
    int made = 0;
    m_mailFactory = [&](const MailOptions& options) {
        MailOptions o = options;
        if (made++ > 0) {
            o.connectTo << QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(m_server.port()).arg(closedPort);
        }
        return createSmtpMailComponent(o);
    };
    setNumberedList(12);

    const SendSummary summary = send(2);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(summary.sent, 12);
    EXPECT_EQ(summary.failed, 0);
    ASSERT_TRUE(m_server.waitForMessages(12));
    EXPECT_EQ(m_server.connectionCount(), 1);
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(rows.at(i), QStringLiteral("%1,p%1@example.com,Successful,").arg(i + 1));
    }
}

TEST_F(SendRunTest, AListWithoutRecordsSendsNothingAndWritesNoRow)
{
    setList("Email,First\r\n");
    const SendSummary summary = send();
    EXPECT_EQ(m_events, expectedEvents({}, 0));
    EXPECT_TRUE(activityRows().isEmpty());
    EXPECT_EQ(summary.total, 0);
    EXPECT_FALSE(summary.endedEarly());
    EXPECT_TRUE(m_server.messages().isEmpty());
    EXPECT_FALSE(ActivityLog::instance().isOpen());
}

// The From override wins and the From column is then never read, not even when it does not
// exist; without the override a Null From gives a message without a sender.
TEST_F(SendRunTest, TheFromOverrideWinsAndANullFromGivesNoSender)
{
    setList("Email,First,Sender\r\n"
            "ann@example.com,Ann,\r\n"
            "bob@example.com,Bob,boss@example.com\r\n");
    m_project.message.fromOverride = QStringLiteral("  override@example.org ");
    m_project.fieldMap[Role::From] = QStringLiteral("NoSuchColumn");
    SendSummary summary = send();
    EXPECT_EQ(summary.sent, 2);
    EXPECT_FALSE(summary.failure.has_value());
    ASSERT_TRUE(m_server.waitForMessages(2));
    for (const ReceivedMessage& m : m_server.messages()) {
        EXPECT_EQ(m.mailFrom, QStringLiteral("override@example.org"));
    }

    m_project.message.fromOverride = QStringLiteral("   ");
    m_project.fieldMap[Role::From] = QStringLiteral(" Sender ");
    summary = send();
    EXPECT_EQ(summary.sent, 2);
    ASSERT_TRUE(m_server.waitForMessages(4));
    const QList<ReceivedMessage> messages = m_server.messages();
    EXPECT_EQ(messages.at(2).mailFrom, QString());
    EXPECT_FALSE(headerSection(messages.at(2).raw).contains(QStringLiteral("\r\nFrom:")));
    EXPECT_EQ(messages.at(3).mailFrom, QStringLiteral("boss@example.com"));
}

// The To column mapped to a column the list lacks: the first record ends the run with one
// error-log entry, no row and nothing sent; the log is still closed.
TEST_F(SendRunTest, AMissingToColumnEndsTheRunWithOneErrorEntry)
{
    setList("Mail,First\r\nann@example.com,Ann\r\n");
    const SendSummary summary = send();
    ASSERT_TRUE(summary.failure.has_value());
    EXPECT_TRUE(summary.endedEarly());
    EXPECT_EQ(summary.handled, 0);
    EXPECT_EQ(errorEntries(QStringLiteral("ProcessRecords")), 1);
    EXPECT_TRUE(activityRows().isEmpty());
    EXPECT_EQ(m_events, expectedEvents({}, 1));
    EXPECT_TRUE(m_server.messages().isEmpty());
    EXPECT_FALSE(ActivityLog::instance().isOpen());
}

// A list cut short while the run reads it: the records before the cut are handled, the cut ends
// the run with one error-log entry and no row of its own.
TEST_F(SendRunTest, AListThatBreaksDuringTheRunEndsItWithOneErrorEntry)
{
    // Long records, so the reader has taken only part of the file when it is cut.
    const QByteArray pad(4000, 'x');
    QByteArray csv = "Email,First\r\n";
    csv += "ann@example.com,Ann\r\n";
    for (int i = 2; i <= 200; ++i) {
        csv += "\"nobody " + pad + "\",N" + QByteArray::number(i) + "\r\n";
    }
    setList(csv);
    const qint64 cut = csv.indexOf("\"nobody", 150 * 4010) + 10; // inside a quoted field
    int cutAt = 0;
    const SendSummary summary = send(1, [&](SendRun&, int panel, const QString& text) {
        if (panel == 3 && text == QStringLiteral("1 of 200 Complete")) {
            QFile f(m_project.source.textFile);
            ASSERT_TRUE(f.resize(cut));
            cutAt = 1;
        }
    });
    EXPECT_EQ(cutAt, 1);
    ASSERT_TRUE(summary.failure.has_value());
    EXPECT_EQ(summary.sent, 1);
    EXPECT_GT(summary.handled, 1);
    EXPECT_LT(summary.handled, 200);
    EXPECT_EQ(summary.skipped, summary.handled - 1);
    EXPECT_EQ(errorEntries(QStringLiteral("ProcessRecords")), 1);
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), summary.handled);
    EXPECT_EQ(m_events.at(m_events.size() - 2),
              QStringLiteral("value %1").arg(summary.handled)); // no counter for the broken record
}

// Unticking Log Activity during the run: no further rows, and the log is not closed at the end.
TEST_F(SendRunTest, UntickingLogActivityStopsTheRowsAndLeavesTheLogOpen)
{
    m_settings.logFormat = QStringLiteral("HTML Format");
    setList("Email,First\r\na@example.com,A\r\nb@example.com,B\r\nc@example.com,C\r\nd@example.com,D\r\n");
    send(1, [&](SendRun&, int panel, const QString& text) {
        if (panel == 3 && text == QStringLiteral("2 of 4 Complete")) {
            MessageFields p = m_project.message;
            p.logActivity = 0;
            m_messageFeed->publish(p);
        }
    });
    EXPECT_TRUE(ActivityLog::instance().isOpen());
    const QString log = QString::fromUtf8(readAll(ActivityLog::instance().currentFilePath()));
    EXPECT_EQ(log.count(QStringLiteral("<tr>")), 3); // the title row and two records
    EXPECT_TRUE(log.contains(QStringLiteral("b@example.com")));
    EXPECT_FALSE(log.contains(QStringLiteral("c@example.com")));
    EXPECT_FALSE(log.contains(QStringLiteral("</html>")));
    ASSERT_TRUE(m_server.waitForMessages(4));
}

// An edit published while a message is on the wire applies to the next message.
TEST_F(SendRunTest, AnEditAppliesToTheNextMessage)
{
    // Sends nothing: it notes each subject and publishes the edit during the first send.
    struct EditingMail : RecordingMailComponent
    {
        QStringList* subjects = nullptr;
        std::function<void()> duringFirstSend;

        void SetSubject(const QString& subject) override { *subjects << subject; }
        bool SendMessage(const QString& server, int flags) override
        {
            if (duringFirstSend) {
                std::exchange(duringFirstSend, {})();
            }
            return RecordingMailComponent::SendMessage(server, flags);
        }
    };
    QStringList subjects;
    m_mailFactory = [&](const MailOptions&) {
        auto mail = std::make_unique<EditingMail>();
        mail->subjects = &subjects;
        mail->duringFirstSend = [this] {
            MessageFields p = m_project.message;
            p.subject = QStringLiteral("Changed for ~FIRSTNAME~");
            m_messageFeed->publish(p);
        };
        return mail;
    };
    setList("Email,First\r\na@example.com,A\r\nb@example.com,B\r\nc@example.com,C\r\n");
    EXPECT_EQ(send(1).sent, 3);
    EXPECT_EQ(subjects, strings({"News for A", "Changed for B", "Changed for C"}));
}

// Values that try to become headers or recipients: an address holding a line break or a second
// address is refused by the component and gets its "Failed" row; a name holding a line break and
// a header stays inside the subject.
TEST_F(SendRunTest, MergeValuesAddNoHeaderAndNoRecipient)
{
    setList("Email,First\r\n"
            "\"a@example.com\r\nBcc: evil@example.net\",A\r\n"
            "\"b@example.com, evil@example.net\",B\r\n"
            "c@example.com,\"Cid\r\nBcc: evil@example.net\"\r\n");
    m_project.message.textBody = QStringLiteral("Hello ~FIRSTNAME~");
    const SendSummary summary = send();
    EXPECT_EQ(summary.failed, 2);
    EXPECT_EQ(summary.sent, 1);
    // The log shows an address as read, line break included, so rows are counted, not split.
    const QString rows = activityRows().join(QLatin1Char('\n'));
    EXPECT_EQ(rows.count(QStringLiteral(",Failed,")), 2);
    EXPECT_TRUE(rows.endsWith(QStringLiteral("\n3,c@example.com,Successful,"))) << rows.toStdString();
    ASSERT_TRUE(m_server.waitForMessages(1));
    const QList<ReceivedMessage> messages = m_server.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().rcptTos, QStringList {QStringLiteral("c@example.com")});
    const QString headers = headerSection(messages.first().raw);
    EXPECT_FALSE(headers.contains(QStringLiteral("\nBcc:"), Qt::CaseInsensitive)) << headers.toStdString();
    EXPECT_TRUE(subjectOf(messages.first()).contains(QStringLiteral("Bcc: evil@example.net")));
}

// A clock that lets a test act while the run sleeps.
class HookedClock : public TestClock
{
public:
    using TestClock::TestClock;
    void sleepFor(std::chrono::milliseconds d) override
    {
        ++calls;
        longest = std::max(longest, d);
        TestClock::sleepFor(d);
        if (hook) {
            hook();
        }
    }
    std::function<void()> hook;
    int calls = 0;
    std::chrono::milliseconds longest {0};
};

// Stop during the delay of record 7 of 10: record 7 is still sent, 8 to 10 are not. Every wait
// lasts the delay from the time rounded to the whole second, and is slept, never spun.
TEST_F(SendRunTest, StopDuringTheDelayOfRecordSevenFinishesRecordSeven)
{
    HookedClock clock(QDateTime(QDate(2026, 12, 15), QTime(14, 30, 5, 700)));
    setNumberedList(10);
    m_project.message.delaySeconds = 5;
    SendRun* running = nullptr;
    QString counter;
    clock.hook = [&] {
        if (running && counter == QStringLiteral("6 of 10 Complete")) {
            running->requestStop();
        }
    };
    const SendSummary summary = send(2, [&](SendRun& run, int panel, const QString& text) {
        running = &run;
        if (panel == 3) {
            counter = text;
        }
    });
    EXPECT_EQ(counter, QStringLiteral("7 of 10 Complete"));
    EXPECT_EQ(summary.sent, 7);
    EXPECT_EQ(summary.handled, 7);
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(activityRows().size(), 7);
    ASSERT_TRUE(m_server.waitForMessages(7));
    EXPECT_EQ(m_server.messages().size(), 7);
    // 14:30:05.700 rounds to :06, so the first wait is 5.3 s; the others start on whole seconds.
    EXPECT_EQ(clock.slept(), std::chrono::milliseconds(5300 + 6 * 5000));
    EXPECT_LE(clock.longest, std::chrono::milliseconds(100));
    EXPECT_LE(clock.calls, 7 * 51);
    EXPECT_EQ(m_events.last(), QStringLiteral("1 Finished Processing Messages"));
}

// Stop at delay 0 with two connections and records read ahead: what was handled is an unbroken
// run of records from the first, each with its one row, and every message that has a
// "Successful" row reached the server once; nothing after the last row was sent.
TEST_F(SendRunTest, StopWithTwoConnectionsLeavesNoGapAndNoExtraMessage)
{
    QByteArray csv = "Email,First\r\n";
    for (int i = 1; i <= 200; ++i) {
        csv += (i % 5 == 0 ? QStringLiteral("nobody%1,P%1\r\n") : QStringLiteral("p%1@example.com,P%1\r\n"))
                   .arg(i)
                   .toUtf8();
    }
    setList(csv);
    const SendSummary summary = send(2, [&](SendRun& run, int panel, const QString& text) {
        if (panel == 3 && text == QStringLiteral("20 of 200 Complete")) {
            run.requestStop();
        }
    });
    EXPECT_TRUE(summary.stopped);
    ASSERT_GE(summary.handled, 20);
    ASSERT_LT(summary.handled, 200);
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), summary.handled);
    int successful = 0;
    for (int i = 1; i <= summary.handled; ++i) {
        const QString row = rows.at(i - 1);
        if (i % 5 == 0) {
            EXPECT_EQ(row, QStringLiteral("%1,nobody%1,Skipped,Email Address is Invalid").arg(i));
        } else {
            EXPECT_EQ(row, QStringLiteral("%1,p%1@example.com,Successful,").arg(i));
            ++successful;
        }
    }
    EXPECT_EQ(summary.sent, successful);
    ASSERT_TRUE(m_server.waitForMessages(successful));
    QThread::msleep(200); // a message sent after the last row would arrive meanwhile
    QStringList recipients;
    for (const ReceivedMessage& m : m_server.messages()) {
        recipients << m.rcptTos;
    }
    recipients.sort();
    QStringList expected;
    for (int i = 1; i <= summary.handled; ++i) {
        if (i % 5 != 0) {
            expected << QStringLiteral("p%1@example.com").arg(i);
        }
    }
    expected.sort();
    EXPECT_EQ(recipients, expected);
}

// The delay is read anew while waiting, and a wait across midnight lasts as long as any other.
TEST_F(SendRunTest, TheDelayIsReadWhileWaitingAndMidnightChangesNothing)
{
    setList("Email,First\r\na@example.com,A\r\n");
    m_project.message.delaySeconds = 5;
    {
        HookedClock clock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58, 700)));
        send();
        EXPECT_EQ(clock.slept(), std::chrono::milliseconds(5300));
    }
    {
        HookedClock clock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58, 400)));
        m_project.message.delaySeconds = 180;
        clock.hook = [&] {
            if (clock.calls == 3) {
                MessageFields p = m_project.message;
                p.delaySeconds = 2; // the slider moved
                m_messageFeed->publish(p);
            }
        };
        send();
        // 23:59:58.400 rounds to :58; two seconds from there.
        EXPECT_EQ(clock.slept(), std::chrono::milliseconds(1600));
    }
    ASSERT_TRUE(m_server.waitForMessages(2));
}

// The window runs the send on a thread of its own; what it shows arrives as queued signals.
TEST_F(SendRunTest, StartedOnItsOwnThreadItReportsThroughQueuedSignals)
{
    setList("Email,First\r\na@example.com,A\r\n,Null\r\n");
    auto run = std::make_unique<SendRun>(m_project.source, m_project.fieldMap,
                                         std::make_shared<MessageFeed>(m_project.message),
                                         std::make_shared<SettingsFeed>(m_settings));
    QObject receiver;
    QStringList seen;
    bool done = false;
    SendSummary summary;
    QObject::connect(run.get(), &SendRun::statusText, &receiver, [&](int panel, const QString& text) {
        EXPECT_EQ(QThread::currentThread(), receiver.thread());
        seen << QString::number(panel) + QLatin1Char(' ') + text;
    });
    QObject::connect(run.get(), &SendRun::finished, &receiver, [&](const SendSummary& s) {
        summary = s;
        done = true;
    });
    run->start();
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_TRUE(done);
    run->wait();
    EXPECT_EQ(seen,
              strings({"3 ", "1 Processing - a@example.com", "3 1 of 2 Complete", "1 Skipping - Unknown",
                       "3 2 of 2 Complete", "1 Finished Processing Messages"}));
    EXPECT_EQ(summary.sent, 1);
    EXPECT_EQ(summary.skipped, 1);
}

// Test Send runs the same way: the dialogs on the caller's thread, the send on its own.
TEST_F(SendRunTest, TestSendRunsOffTheCallersThread)
{
    auto message = std::make_shared<MessageFeed>(m_project.message);
    TestSendRun test(message, std::make_shared<SettingsFeed>(m_settings));
    ScriptedPrompter prompter;
    EXPECT_TRUE(test.validate(prompter));
    EXPECT_TRUE(prompter.shown().isEmpty());
    prompter.setNextInput(QStringLiteral("   "));
    EXPECT_FALSE(test.askAddress(prompter).has_value());
    prompter.setNextInput(QStringLiteral("  tester@example.com "));
    const std::optional<QString> address = test.askAddress(prompter);
    ASSERT_EQ(address, QStringLiteral("tester@example.com"));
    EXPECT_EQ(prompter.shown().last().text,
              QStringLiteral("Please enter a valid Email Address to receive this Test Message:"));

    QObject receiver;
    QStringList seen;
    bool done = false;
    bool sent = false;
    QObject::connect(&test, &TestSendRun::statusText, &receiver,
                     [&](int panel, const QString& text) { seen << QString::number(panel) + QLatin1Char(' ') + text; });
    QObject::connect(&test, &TestSendRun::finished, &receiver, [&](bool ok) {
        sent = ok;
        done = true;
    });
    test.start(*address);
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(sent);
    EXPECT_EQ(seen,
              strings({"1 Processing - tester@example.com", "3 1 of 1 Complete", "1 Finished Processing Messages"}));
    ASSERT_TRUE(m_server.waitForMessages(1));
    EXPECT_EQ(subjectOf(m_server.messages().first()), QStringLiteral("News for FirstName"));
}

} // namespace

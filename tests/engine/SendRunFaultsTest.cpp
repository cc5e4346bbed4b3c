#include "SendRunTestSupport.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/TestClock.h"

#include <thread>
#include <tuple>
#include <vector>

namespace {

// One server fault, met by a run of three records.
struct Fault
{
    const char* name;
    std::vector<const char*> script; // the scripted peer's options
    bool allRecords; // the fault hits every message, not only the second
    const char* detail; // what the "Failed" row says (a part of it)
    // The whole message went out before the connection was lost. A reset in the middle of DATA
    // may reach the client after it has written the whole (small) message: either then.
    enum { No, Yes, Either } maybeDelivered;
    bool smtps = false; // reach the peer with TLS from the start
    // A server closing down (421) for three messages in a row is not there: the run ends there.
    bool serverGone = false;
};

void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

// Every fault, against a server that pipelines (the end of a message then goes out with the
// next message's commands) and one that does not.
class SendRunFaultsTest : public SendRunFixture, public ::testing::WithParamInterface<std::tuple<Fault, bool>>
{
};

// Whatever the server does, every record gets exactly one row: the one the fault hits "Failed"
// with the server's words or a readable reason, and the run goes on with the next record (over a
// new connection when the old one is gone); nothing waits past the reply time-out.
TEST_P(SendRunFaultsTest, TheRecordFailsAloneAndTheRunGoesOn)
{
    const auto& [fault, pipelining] = GetParam();
    ScriptedSmtpPeer peer;
    QStringList script = strings(fault.script);
    if (pipelining) {
        script << QStringLiteral("--pipelining");
    }
    ASSERT_TRUE(peer.start(script)) << peer.error().toStdString();
    m_settings.smtpServer = (fault.smtps ? QStringLiteral("smtps://") : QString()) + peer.address();
    m_settings.replyTimeout = 1;
    m_settings.connectTimeout = 2;
    setList("Email,First\r\nann@example.com,Ann\r\nbob@example.com,Bob\r\ncid@example.com,Cid\r\n");

    const SendSummary summary = send(1);

    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 3) << rows.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < 3; ++i) {
        const QString address = strings({"ann@example.com", "bob@example.com", "cid@example.com"}).at(i);
        const QString prefix = QStringLiteral("%1,%2,").arg(i + 1).arg(address);
        const bool hit = fault.allRecords || i == 1;
        if (hit) {
            EXPECT_TRUE(rows.at(i).startsWith(prefix + QStringLiteral("Failed,"))) << rows.at(i).toStdString();
            EXPECT_TRUE(rows.at(i).contains(QLatin1String(fault.detail))) << rows.at(i).left(300).toStdString();
        } else {
            EXPECT_EQ(rows.at(i), prefix + QStringLiteral("Successful,"));
        }
    }
    const int hits = fault.allRecords ? 3 : 1;
    EXPECT_EQ(summary.failed, hits);
    EXPECT_EQ(summary.sent, 3 - hits);
    if (fault.maybeDelivered != Fault::Either) {
        EXPECT_EQ(summary.maybeDelivered, fault.maybeDelivered == Fault::Yes ? hits : 0);
    }
    EXPECT_EQ(summary.endedEarly(), fault.serverGone);
    EXPECT_EQ(summary.serverNotAnswering, fault.serverGone);
    EXPECT_EQ(m_events.at(m_events.size() - 3), QStringLiteral("3 3 of 3 Complete"));
    EXPECT_EQ(errorEntries(QStringLiteral("ProcessRecords")), fault.serverGone ? 1 : 0);
    if (!fault.allRecords) {
        EXPECT_TRUE(peer.waitForLog(QStringLiteral("C: RCPT TO:<cid@example.com>")));
    }
}

const Fault faults[] = {
    {"RefusedAtTheGreeting",
     {"--greeting", "421 4.3.2 Service not available, closing channel"},
     true,
     "421 4.3.2 Service not available",
     Fault::No,
     false,
     true},
    {"Mail451", {"--reply", "MAIL@2=451 4.3.0 Try again later"}, false, "451 4.3.0 Try again later", Fault::No},
    {"Mail550", {"--reply", "MAIL@2=550 5.7.1 Sender rejected"}, false, "550 5.7.1 Sender rejected", Fault::No},
    {"Rcpt450", {"--reply", "RCPT@2=450 4.2.1 Mailbox busy"}, false, "450 4.2.1 Mailbox busy", Fault::No},
    {"Rcpt550",
     {"--reply", "RCPT@2=550 5.1.1 <bob@example.com>: Recipient address rejected"},
     false,
     "550 5.1.1 <bob@example.com>: Recipient address rejected",
     Fault::No},
    {"Data451", {"--reply", "DATA@2=451 4.3.0 Local problem"}, false, "451 4.3.0 Local problem", Fault::No},
    {"Data554", {"--reply", "DATA@2=554 5.5.1 No valid recipients"}, false, "554 5.5.1 No valid recipients", Fault::No},
    {"Dot552", {"--reply", "DOT@2=552 5.3.4 Message too big"}, false, "552 5.3.4 Message too big", Fault::No},
    {"DroppedInData", {"--drop-in-data", "2"}, false, "SMTP server", Fault::Either},
    {"DroppedAfterTheDot", {"--drop-after-dot", "2"}, false, "may have been delivered", Fault::Yes},
    {"StalledAtRcpt", {"--stall", "RCPT@2"}, false, "did not answer in time", Fault::No},
    {"StalledAfterTheDot", {"--stall", "DOT@2"}, false, "may have been delivered", Fault::Yes},
    // A server that sends a byte now and then but never a whole reply is no answer either.
    {"TrickledAtRcpt",
     {"--trickle", "RCPT@2"},
     false,
     "did not answer in time. (No complete reply came within",
     Fault::No},
    {"TrickledAfterTheDot", {"--trickle", "DOT@2"}, false, "No complete reply came within 1000 ms", Fault::Yes},
    // The client gives up on a reply this long; the row says so, not that the connection was lost.
    {"HugeReplyAtRcpt", {"--huge-reply", "RCPT@2"}, false, "sent a reply too long to read", Fault::No},
    {"TlsHandshakeFails", {"--offer-starttls", "--starttls-garbage"}, true, "SMTP server", Fault::No},
    {"TlsFromTheStartAgainstPlainText", {"--smtps-client"}, true, "secure connection", Fault::No, true},
};

INSTANTIATE_TEST_SUITE_P(Faults, SendRunFaultsTest, ::testing::Combine(::testing::ValuesIn(faults), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "Pipelined" : "");
                         });

// Two connections at delay 0 keep "refused" and "possibly delivered" apart as well, and the rows
// in record order.
TEST_F(SendRunFixture, PossiblyDeliveredIsKeptApartOverTwoConnections)
{
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start(
        strings({"--drop-after-dot", "4", "--refuse-rcpt", "p7@example.com=550 5.1.1 Recipient address rejected"})))
        << peer.error().toStdString();
    m_settings.smtpServer = peer.address();
    setNumberedList(10);
    const SendSummary summary = send(2);
    EXPECT_EQ(summary.sent, 8);
    EXPECT_EQ(summary.failed, 2);
    EXPECT_EQ(summary.maybeDelivered, 1);
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 10);
    int maybe = 0;
    int refused = 0;
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(rows.at(i).startsWith(QStringLiteral("%1,p%1@example.com,").arg(i + 1)));
        maybe
            += rows.at(i).contains(QStringLiteral(",Failed,")) && rows.at(i).contains(QStringLiteral("may have been"));
        refused += rows.at(i).contains(QStringLiteral(",Failed,550 5.1.1"));
    }
    EXPECT_EQ(maybe, 1);
    EXPECT_EQ(refused, 1);
}

// A server away for a moment (a restart) costs no message: the connection that cannot be opened
// is tried again after 1 and 2 seconds, and the run goes on where it was.
TEST_F(SendRunFixture, AServerAwayForAMomentCostsNoMessage)
{
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start(strings({"--away", "2=1.5"}))) << peer.error().toStdString();
    m_settings.smtpServer = peer.address();
    setList("Email,First\r\na@example.com,A\r\nb@example.com,B\r\nc@example.com,C\r\nd@example.com,D\r\n");

    const SendSummary summary = send(1);

    EXPECT_EQ(summary.sent, 4);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_FALSE(summary.endedEarly());
    EXPECT_EQ(activityRows(),
              strings({"1,a@example.com,Successful,", "2,b@example.com,Successful,", "3,c@example.com,Successful,",
                       "4,d@example.com,Successful,"}));
    EXPECT_EQ(peer.messagesReceived(), 4);
    EXPECT_TRUE(peer.waitForLog(QStringLiteral("BACK")));
}

struct GoneCase
{
    const char* name;
    std::vector<const char*> script;
    const char* detail; // what the failed rows say (a part of it)
};

void PrintTo(const GoneCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerGoneTest : public SendRunFixture, public ::testing::WithParamInterface<GoneCase>
{
};

// A server that stays away, stops answering or keeps closing down does not fail the rest of the
// list one record at a time: three messages in a row that it was not there for end the run ("the
// server is not answering", after each connection failure's retries); the records after them get
// no row, as after Stop, so a resume continues from there. Retries wait on the clock, which the
// test clock makes instant.
TEST_P(ServerGoneTest, ThreeMessagesInARowEndTheRun)
{
    const GoneCase& c = GetParam();
    TestClock clock;
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start(strings(c.script))) << peer.error().toStdString();
    m_settings.smtpServer = peer.address();
    m_settings.replyTimeout = 1;
    setNumberedList(10);

    const SendSummary summary = send(1);

    EXPECT_EQ(summary.sent, 2);
    EXPECT_EQ(summary.failed, 3);
    EXPECT_EQ(summary.handled, 5);
    EXPECT_TRUE(summary.serverNotAnswering);
    ASSERT_TRUE(summary.failure.has_value());
    EXPECT_TRUE(summary.failure->description.startsWith(QStringLiteral("the server is not answering: 3 messages")))
        << summary.failure->description.toStdString();
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 5) << rows.join(QLatin1Char('\n')).toStdString();
    for (int i = 2; i < 5; ++i) {
        EXPECT_TRUE(rows.at(i).startsWith(QStringLiteral("%1,p%1@example.com,Failed,").arg(i + 1)))
            << rows.at(i).toStdString();
        EXPECT_TRUE(rows.at(i).contains(QLatin1String(c.detail))) << rows.at(i).toStdString();
    }
    EXPECT_EQ(errorEntries(QStringLiteral("ProcessRecords")), 1);
}

const GoneCase goneCases[] = {
    {"StaysAway", {"--away", "2=3600"}, "Cannot connect to the SMTP server"},
    {"StopsAnswering", {"--stall", "MAIL@3", "--stall", "MAIL@4", "--stall", "MAIL@5"}, "did not answer in time"},
    // The first 421 comes on a kept connection, which is tried once more over a new one: four
    // replies for three messages.
    {"ClosesDown",
     {"--reply", "MAIL@3=421 4.3.2 Shutting down", "--reply", "MAIL@4=421 4.3.2 Shutting down", "--reply",
      "MAIL@5=421 4.3.2 Shutting down", "--reply", "MAIL@6=421 4.3.2 Shutting down"},
     "421 4.3.2 Shutting down"},
};

INSTANTIATE_TEST_SUITE_P(Gone, ServerGoneTest, ::testing::ValuesIn(goneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stop while a message is on the wire and the records behind it have already been read: the
// message is finished, the records read ahead are not handled at all.
TEST_F(SendRunFixture, StopWhileAMessageIsOnTheWireHandlesNothingAfterIt)
{
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start(strings({"--stall", "DOT@1"}))) << peer.error().toStdString();
    m_settings.smtpServer = peer.address();
    m_settings.replyTimeout = 2;
    setList("Email,First\r\nann@example.com,Ann\r\nnobody,B\r\n,C\r\nnobody,D\r\ndan@example.com,Dan\r\n");
    std::thread stopper;
    const SendSummary summary = send(1, [&](SendRun& run, int panel, const QString& text) {
        if (panel == 1 && text == QStringLiteral("Processing - ann@example.com")) {
            stopper = std::thread([&run, &peer] {
                peer.waitForLog(QStringLiteral("1 DATA"));
                run.requestStop();
            });
        }
    });
    stopper.join();
    EXPECT_EQ(m_events, expectedEvents(strings({"Processing - ann@example.com"}), 5));
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.handled, 1);
    EXPECT_EQ(summary.maybeDelivered, 1);
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.first().startsWith(QStringLiteral("1,ann@example.com,Failed,")));
    EXPECT_EQ(peer.messagesReceived(), 1);
}

} // namespace

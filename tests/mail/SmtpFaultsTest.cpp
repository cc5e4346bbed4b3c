/*
 * Drives the SMTP mail component against a scripted peer that misbehaves at a chosen point, and
 * checks how the failure is classified, what is reported and whether the run can go on. The
 * table-driven test sends one message into the fault and a second one with the same component, so
 * each case covers both failure and recovery. The separate connection tests count messages and
 * connections at the peer to show when a connection is kept, replaced or retried. Each message
 * goes through compose, SendMessage and EndMessage in that order, and EndRun closes the run.
 */
#include "MailTestHelpers.h"
#include "mail/MailComponent.h"
#include "support/QtPrinters.h"
#include "support/Scratch.h"
#include "support/ScriptedSmtpPeer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// A stalled peer costs about one reply timeout, so one second keeps the stall cases short.
// Together the two limits make 4000 ms, well below the 8000 ms the fault test allows; raising them
// means checking that bound too.
MailOptions shortTimeouts()
{
    MailOptions options;
    options.connectTimeoutMs = 3000;
    options.replyTimeoutMs = 1000;
    return options;
}

// What the server does wrong, and what the component must make of it. `next` says whether the
// following message of the run gets through (over a new connection when the fault closed the
// old one).
struct FaultCase
{
    const char* name;
    // Arguments for ScriptedSmtpPeer::start. The test body also looks for --smtps-client in them
    // to choose the address scheme.
    QStringList script;
    bool large; // a message too large to be held in the socket buffers
    // MaybeDelivered belongs to the faults that strike after the end of the data without an
    // answer, when the peer may already have taken the message. A negative reply at that same
    // point is Refused, because then the result is known.
    SendOutcome outcome;
    const char* error; // a part of GetLastError
    bool next;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmtpFaultTest : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(SmtpFaultTest, FailsTheMessageAsTheServerDid)
{
    const FaultCase& c = GetParam();
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start(c.script)) << peer.error().toStdString();
    Scratch scratch;
    QString server = peer.address();
    if (c.script.contains(QStringLiteral("--smtps-client"))) {
        server = QStringLiteral("smtps://") + server;
    }

    auto mail = createSmtpMailComponent(shortTimeouts());
    composeSimple(*mail, QStringLiteral("x@example.com"), QStringLiteral("from@example.com"), QStringLiteral("S"),
                  QStringLiteral("text"));
    // With a small body, all the data could already sit in the socket buffers when the peer drops
    // the connection. 12 MiB keeps the client writing at that moment, and it also exceeds the
    // 1000000 bytes announced in the size case.
    if (c.large) {
        QByteArray big(12 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i < big.size(); ++i) {
            // Cheap, repeatable filler that is not constant: i = 0, 1, 2, 3 gives 0, 16, 32, 49.
            // The product stays below 2^31 for the whole 12 MiB.
            big[i] = static_cast<char>((i * 131) >> 3);
        }
        ASSERT_TRUE(mail->AddAttachment(scratch.write(QStringLiteral("big.bin"), big), 0, 0));
    }
    // Started after composing, so that writing the large attachment does not count against the
    // limit.
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(mail->SendMessage(server, 0));
    EXPECT_LT(timer.elapsed(), 8000) << "a stalled server held the message up";
    EXPECT_EQ(mail->lastOutcome(), c.outcome);
    EXPECT_TRUE(mail->GetLastError().contains(QString::fromUtf8(c.error))) << mail->GetLastError().toStdString();
    // Clears the failed message, so the next one starts empty while the component itself stays in
    // use.
    mail->EndMessage();

    composeSimple(*mail, QStringLiteral("y@example.com"), QStringLiteral("from@example.com"), QStringLiteral("S2"),
                  QStringLiteral("text"));
    // The same server address is used again. Faults bound to a first occurrence, such as MAIL@1,
    // are used up by now and the message gets through; a bad greeting or a failed TLS handshake
    // meets this message as well.
    EXPECT_EQ(mail->SendMessage(server, 0), c.next) << mail->GetLastError().toStdString();
    mail->EndMessage();
    mail->EndRun();
}

// Its value has the form COMMAND@n=reply, where n picks the occurrence that gets the reply: MAIL@1
// is the first MAIL, MAIL@2 the second. DOT stands for the end of the data.
const QString kReply = QStringLiteral("--reply");

// Case names become part of the test names, so they must be unique and made of letters and digits.
// In MultiLineReply the script holds a backslash and an n, not a real line break; the expected
// error has both reply lines joined by CR LF, so the whole reply must be kept and not just its
// last line.
INSTANTIATE_TEST_SUITE_P(
    Faults, SmtpFaultTest,
    ::testing::Values(
        FaultCase {"Greeting421",
                   {QStringLiteral("--greeting"), QStringLiteral("421 4.3.2 Service not available, closing channel")},
                   false,
                   SendOutcome::Refused,
                   "421 4.3.2 Service not available, closing channel",
                   false},
        FaultCase {"Mail550",
                   {kReply, QStringLiteral("MAIL@1=550 5.7.1 Sender address rejected")},
                   false,
                   SendOutcome::Refused,
                   "550 5.7.1 Sender address rejected",
                   true},
        FaultCase {"Mail451",
                   {kReply, QStringLiteral("MAIL@1=451 4.3.0 Try again later")},
                   false,
                   SendOutcome::Refused,
                   "451 4.3.0 Try again later",
                   true},
        FaultCase {"Rcpt550",
                   {kReply, QStringLiteral("RCPT@1=550 5.1.1 <x@example.com>: Recipient address rejected")},
                   false,
                   SendOutcome::Refused,
                   "550 5.1.1 <x@example.com>: Recipient address rejected",
                   true},
        FaultCase {"Rcpt452",
                   {kReply, QStringLiteral("RCPT@1=452 4.2.2 Mailbox full")},
                   false,
                   SendOutcome::Refused,
                   "452 4.2.2 Mailbox full",
                   true},
        FaultCase {"Data554",
                   {kReply, QStringLiteral("DATA@1=554 5.5.1 No valid recipients")},
                   false,
                   SendOutcome::Refused,
                   "554 5.5.1 No valid recipients",
                   true},
        FaultCase {"EndOfData554",
                   {kReply, QStringLiteral("DOT@1=554 5.7.1 Message rejected as spam")},
                   false,
                   SendOutcome::Refused,
                   "554 5.7.1 Message rejected as spam",
                   true},
        FaultCase {"EndOfData451",
                   {kReply, QStringLiteral("DOT@1=451 4.7.1 Greylisted, try again")},
                   false,
                   SendOutcome::Refused,
                   "451 4.7.1 Greylisted, try again",
                   true},
        FaultCase {"MultiLineReply",
                   {kReply,
                    QStringLiteral("RCPT@1=550-5.1.1 The mailbox does not exist.\\n550 5.1.1 Check the "
                                   "address.")},
                   false,
                   SendOutcome::Refused,
                   "550-5.1.1 The mailbox does not exist.\r\n550 5.1.1 Check the address.",
                   true},
        FaultCase {"DropInData",
                   {QStringLiteral("--drop-in-data"), QStringLiteral("1")},
                   true,
                   SendOutcome::Refused,
                   "connection",
                   true},
        FaultCase {"DropAfterEndOfData",
                   {QStringLiteral("--drop-after-dot"), QStringLiteral("1")},
                   false,
                   SendOutcome::MaybeDelivered,
                   "may have been delivered",
                   true},
        // The server says how large a message it takes: a larger one is not sent at all.
        FaultCase {"LargerThanTheServerTakes",
                   {QStringLiteral("--size"), QStringLiteral("1000000")},
                   true,
                   SendOutcome::Refused,
                   "more than the 1000000 bytes the SMTP server",
                   true},
        FaultCase {"StallAtGreeting",
                   {QStringLiteral("--stall"), QStringLiteral("GREETING")},
                   false,
                   SendOutcome::Refused,
                   "did not answer in time",
                   false},
        FaultCase {"StallAtMail",
                   {QStringLiteral("--stall"), QStringLiteral("MAIL@1")},
                   false,
                   SendOutcome::Refused,
                   "did not answer in time",
                   true},
        FaultCase {"StallAtData",
                   {QStringLiteral("--stall"), QStringLiteral("DATA@1")},
                   false,
                   SendOutcome::Refused,
                   "did not answer in time",
                   true},
        FaultCase {"StallAfterEndOfData",
                   {QStringLiteral("--stall"), QStringLiteral("DOT@1")},
                   false,
                   SendOutcome::MaybeDelivered,
                   "may have been delivered",
                   true},
        FaultCase {"StartTlsHandshakeFails",
                   {QStringLiteral("--starttls-garbage")},
                   false,
                   SendOutcome::Refused,
                   "secure connection",
                   false},
        FaultCase {"SmtpsHandshakeFails",
                   {QStringLiteral("--smtps-client")},
                   false,
                   SendOutcome::Refused,
                   "secure connection",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// The server closes the connection between two messages: the next message goes over a new one.
TEST(SmtpConnectionTest, ReopensAConnectionTheServerClosed)
{
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start({QStringLiteral("--close-after"), QStringLiteral("1")})) << peer.error().toStdString();
    auto mail = createSmtpMailComponent(shortTimeouts());
    for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) {
        composeSimple(*mail, QString::fromLatin1(to), QString(), QStringLiteral("S"), QStringLiteral("x"));
        EXPECT_TRUE(mail->SendMessage(peer.address(), 0)) << to << ": " << mail->GetLastError().toStdString();
        mail->EndMessage();
        // The peer closes after the first message, but the client could send the next one before
        // that happens. Waiting for the log entry makes sure that the second message meets a
        // closed connection.
        if (qstrcmp(to, "a@example.com") == 0) {
            ASSERT_TRUE(peer.waitForLog(QStringLiteral("1 CLOSED")));
        }
    }
    mail->EndRun();
    EXPECT_EQ(peer.messagesReceived(), 3);
    // The first message used connection one; the second and third share connection two, so the
    // replacement is kept as well.
    EXPECT_EQ(peer.connectionCount(), 2);
}

// A server that answers a kept connection's first command with 421 (an idle time-out) has taken
// nothing: the message goes again over a new connection.
TEST(SmtpConnectionTest, RetriesOverANewConnectionAfterAn421OnAKeptConnection)
{
    ScriptedSmtpPeer peer;
    // The second MAIL is the first command of the second message on the kept connection. A 421 in
    // the greeting of a new connection is different: the fault table expects that to fail the
    // message.
    ASSERT_TRUE(peer.start({kReply, QStringLiteral("MAIL@2=421 4.4.2 Idle timeout, closing connection")}))
        << peer.error().toStdString();
    auto mail = createSmtpMailComponent(shortTimeouts());
    for (const char* to : {"a@example.com", "b@example.com"}) {
        composeSimple(*mail, QString::fromLatin1(to), QString(), QStringLiteral("S"), QStringLiteral("x"));
        EXPECT_TRUE(mail->SendMessage(peer.address(), 0)) << to << ": " << mail->GetLastError().toStdString();
        mail->EndMessage();
    }
    mail->EndRun();
    EXPECT_EQ(peer.messagesReceived(), 2);
    // SendMessage reported success both times, so the retry shows only here, as a second
    // connection.
    EXPECT_EQ(peer.connectionCount(), 2);
}

// After a message that may have been delivered, the run goes on over a new connection and the
// next message is not mixed up with the lost one.
TEST(SmtpConnectionTest, GoesOnAfterAConnectionLostAtTheEndOfAMessage)
{
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start({QStringLiteral("--drop-after-dot"), QStringLiteral("2")})) << peer.error().toStdString();
    auto mail = createSmtpMailComponent(shortTimeouts());
    QList<SendOutcome> outcomes;
    for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) {
        composeSimple(*mail, QString::fromLatin1(to), QString(), QStringLiteral("S"), QStringLiteral("x"));
        // The result is not checked here because the second message is expected to fail;
        // lastOutcome tells the three results apart.
        mail->SendMessage(peer.address(), 0);
        outcomes << mail->lastOutcome();
        mail->EndMessage();
    }
    mail->EndRun();
    // The inner parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(outcomes, (QList<SendOutcome> {SendOutcome::Sent, SendOutcome::MaybeDelivered, SendOutcome::Sent}));
    EXPECT_EQ(peer.connectionCount(), 2);
    const QStringList rcpts = peer.commands().filter(QStringLiteral("RCPT TO"));
    // Each recipient appears once. A second RCPT for b would mean that the uncertain message was
    // sent again and might arrive twice.
    EXPECT_EQ(rcpts,
              (QStringList {QStringLiteral("RCPT TO:<a@example.com>"), QStringLiteral("RCPT TO:<b@example.com>"),
                            QStringLiteral("RCPT TO:<c@example.com>")}));
}

} // namespace

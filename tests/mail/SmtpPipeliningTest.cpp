#include "MailTestHelpers.h"
#include "mail/MailComponent.h"
#include "support/QtPrinters.h"
#include "support/ScriptedSmtpPeer.h"

#include <gtest/gtest.h>

// A server that announces PIPELINING gets each message's MAIL, RCPT and DATA in one write and,
// with hold-back on, the end of a message together with the next message's commands. Every reply
// is still matched to its command, so each message keeps the one outcome the server gave it.
namespace {

QString numbered(const char* prefix, int n)
{
    return QStringLiteral("%1%2@example.com").arg(QLatin1String(prefix)).arg(n);
}

// A message to "rN@example.com" with "cN@example.com" as a second recipient (Cc).
void composeNumbered(MailComponent& mail, int n)
{
    composeSimple(mail, numbered("r", n), QStringLiteral("from@example.com"), QStringLiteral("S"),
                  QStringLiteral("text"));
    ASSERT_TRUE(mail.AddRecipient(numbered("c", n), QString(), 1));
}

// What became of each message, in order, whether its answer came at once or later.
struct Sent
{
    QList<MailAnswer> answers;
    QList<bool> pending; // SendMessage returned before the answer
};

Sent sendNumbered(MailComponent& mail, const QString& server, int count)
{
    Sent run;
    mail.setHoldBack(true);
    for (int n = 1; n <= count; ++n) {
        composeNumbered(mail, n);
        const bool sent = mail.SendMessage(server, 0);
        const bool pending = sent && mail.answerPending();
        if (std::optional<MailAnswer> earlier = mail.takeEarlierAnswer()) {
            run.answers << *earlier;
        }
        if (!pending) {
            run.answers << MailAnswer {mail.lastOutcome(), mail.GetLastError(), mail.lastReply(), mail.lastTrouble()};
        }
        run.pending << pending;
        mail.EndMessage();
    }
    if (run.pending.last()) {
        run.answers << mail.collectAnswer();
    }
    mail.EndRun();
    return run;
}

TEST(SmtpPipeliningTest, GroupsTheCommandsAndSendsTheEndOfAMessageWithTheNext)
{
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start({QStringLiteral("--pipelining")})) << peer.error().toStdString();
    auto mail = createSmtpMailComponent(quickOptions());
    const Sent run = sendNumbered(*mail, peer.address(), 3);

    EXPECT_EQ(run.pending, (QList<bool> {true, true, true}));
    ASSERT_EQ(run.answers.size(), 3);
    for (const MailAnswer& answer : run.answers) {
        EXPECT_EQ(answer.outcome, SendOutcome::Sent) << answer.error.toStdString();
        EXPECT_EQ(answer.reply, QStringLiteral("250 2.0.0 Ok: queued"));
    }
    // The peer answers a MAIL only once its whole group is in, and the end of a message once the
    // next command is: a client that waited in between would show here.
    const QStringList log = peer.log();
    EXPECT_EQ(log.filter(QStringLiteral("GROUP COMPLETE")).size(), 3) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("GROUP INCOMPLETE")).isEmpty());
    EXPECT_EQ(log.filter(QStringLiteral("DOT FOLLOWED")).size(), 2);
    EXPECT_EQ(peer.commands().filter(QStringLiteral("RCPT TO")),
              (QStringList {QStringLiteral("RCPT TO:<r1@example.com>"), QStringLiteral("RCPT TO:<c1@example.com>"),
                            QStringLiteral("RCPT TO:<r2@example.com>"), QStringLiteral("RCPT TO:<c2@example.com>"),
                            QStringLiteral("RCPT TO:<r3@example.com>"), QStringLiteral("RCPT TO:<c3@example.com>")}));
    EXPECT_EQ(peer.messagesReceived(), 3);
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST(SmtpPipeliningTest, WaitsForEveryAnswerWhenTheServerDoesNotAnnounceIt)
{
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error().toStdString();
    auto mail = createSmtpMailComponent(quickOptions());
    const Sent run = sendNumbered(*mail, peer.address(), 2);

    EXPECT_EQ(run.pending, (QList<bool> {false, false}));
    ASSERT_EQ(run.answers.size(), 2);
    EXPECT_EQ(run.answers[0].outcome, SendOutcome::Sent);
    EXPECT_EQ(run.answers[1].outcome, SendOutcome::Sent);
    EXPECT_EQ(peer.log().filter(QStringLiteral("UNASKED")), QStringList());
    EXPECT_EQ(peer.messagesReceived(), 2);
}

// A fault inside a group, met by three messages of two recipients each.
struct GroupFault
{
    const char* name;
    QStringList script;
    QList<SendOutcome> outcomes; // of the three messages
    const char* firstError; // a part of the first failure's text
    int received; // whole messages the peer took
    int connections;
};

void PrintTo(const GroupFault& c, std::ostream* os)
{
    *os << c.name;
}

class SmtpPipeliningFaultTest : public ::testing::TestWithParam<GroupFault>
{
};

TEST_P(SmtpPipeliningFaultTest, EveryMessageKeepsItsOwnOutcome)
{
    const GroupFault& c = GetParam();
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start(QStringList {QStringLiteral("--pipelining")} + c.script)) << peer.error().toStdString();
    MailOptions options = quickOptions();
    options.replyTimeoutMs = 1500;
    auto mail = createSmtpMailComponent(options);
    const Sent run = sendNumbered(*mail, peer.address(), 3);

    ASSERT_EQ(run.answers.size(), 3);
    QList<SendOutcome> outcomes;
    for (const MailAnswer& answer : run.answers) {
        outcomes << answer.outcome;
    }
    EXPECT_EQ(outcomes, c.outcomes);
    const auto failure = std::find_if(run.answers.begin(), run.answers.end(),
                                      [](const MailAnswer& a) { return a.outcome != SendOutcome::Sent; });
    if (c.firstError[0] != '\0') {
        ASSERT_NE(failure, run.answers.end());
        EXPECT_TRUE(failure->error.contains(QString::fromUtf8(c.firstError))) << failure->error.toStdString();
    }
    EXPECT_EQ(peer.messagesReceived(), c.received);
    EXPECT_EQ(peer.connectionCount(), c.connections);
}

using O = SendOutcome;

INSTANTIATE_TEST_SUITE_P(
    Faults, SmtpPipeliningFaultTest,
    ::testing::Values(
        // The first recipient was taken, the second refused, and the server still wants the
        // data: the message must reach nobody, so the connection is cut before any of it.
        GroupFault {"SecondRecipientRefused",
                    {QStringLiteral("--refuse-rcpt"), QStringLiteral("c2@example.com=550 5.1.1 No such user")},
                    {O::Sent, O::Refused, O::Sent},
                    "550 5.1.1 No such user",
                    2,
                    2},
        GroupFault {"SenderRefused",
                    {QStringLiteral("--reply"), QStringLiteral("MAIL@2=553 5.7.1 Sender not allowed")},
                    {O::Sent, O::Refused, O::Sent},
                    "553 5.7.1 Sender not allowed",
                    2,
                    2},
        GroupFault {"DataRefused",
                    {QStringLiteral("--reply"), QStringLiteral("DATA@2=451 4.3.0 Try later")},
                    {O::Sent, O::Refused, O::Sent},
                    "451 4.3.0 Try later",
                    2,
                    1},
        // Message 2's group arrives with the end of message 1; the peer answers that end, then
        // drops the connection: message 2 goes again over a new one.
        GroupFault {"DropInTheMiddleOfAGroup",
                    {QStringLiteral("--drop-in-group"), QStringLiteral("2")},
                    {O::Sent, O::Sent, O::Sent},
                    "",
                    3,
                    2},
        // The end of message 2 went out with message 3's commands and was never answered.
        GroupFault {"DropAfterTheEndBeforeItsAnswer",
                    {QStringLiteral("--drop-after-dot"), QStringLiteral("2")},
                    {O::Sent, O::MaybeDelivered, O::Sent},
                    "may have been delivered",
                    3,
                    2},
        GroupFault {"EndRefused",
                    {QStringLiteral("--reply"), QStringLiteral("DOT@2=554 5.7.1 Rejected as spam")},
                    {O::Sent, O::Refused, O::Sent},
                    "554 5.7.1 Rejected as spam",
                    3,
                    1},
        GroupFault {"StallAtTheEnd",
                    {QStringLiteral("--stall"), QStringLiteral("DOT@2")},
                    {O::Sent, O::MaybeDelivered, O::Sent},
                    "may have been delivered",
                    3,
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

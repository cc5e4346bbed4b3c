/*
 * Sends messages through the SMTP mail component and checks what arrives, mostly at a test server
 * whose received messages are parsed back into headers and parts. Where the exact commands matter,
 * a scripted peer with a log takes the server's place. The tests cover message structure,
 * connection reuse, TLS, logins, international addresses, hostile merge values and the wording of
 * local errors. A test starts its server, creates the component with options, fills in a message
 * and calls SendMessage; EndMessage then clears that message and EndRun closes the connection.
 */
#include "MailTestHelpers.h"
#include "mail/MailComponent.h"
#include "support/ParsedMessage.h"
#include "support/QtPrinters.h"
#include "support/Scratch.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/SmtpTestServer.h"

#include <gtest/gtest.h>

namespace {

// Repeatable bytes that cover all 256 values, among them NUL, CR and LF, because the factor 31 is
// odd. The term i / 512 makes neighbouring blocks differ, so a lost or swapped block is noticed:
// with seed 1, index 0 gives 1 and index 512 gives 2. Another seed gives another content, so two
// attachments cannot be mistaken for each other.
QByteArray binaryBytes(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + seed + i / 512) & 0xff);
    }
    return bytes;
}

ParsedMessage parsed(const ReceivedMessage& received)
{
    const auto message = ParsedMessage::parse(received.raw);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failure
    // the caller goes on with an empty message, and its own checks fail too.
    EXPECT_TRUE(message.has_value());
    return message.value_or(ParsedMessage());
}

// A whole message as the merge hands it over, delivered to a real server and read back the way
// a mail program reads it.
TEST(SmtpMailComponentTest, DeliversTheWholeMessage)
{
    // Declared before the component, so the component is destroyed first and the server is still
    // there while it shuts down.
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    Scratch scratch;
    const QByteArray logoBytes = binaryBytes(20000, 1);
    // The two sizes leave different remainders when divided by three, 2 for 20000 and 0 for 50001,
    // so base64 is exercised both with and without padding.
    const QByteArray reportBytes = binaryBytes(50001, 2);
    const QString logo = scratch.write(QStringLiteral("logo.png"), logoBytes);
    const QString report = scratch.write(QStringLiteral("Bericht März.pdf"), reportBytes);
    // Contains umlauts, an empty line and no line break at the end. The comparison further down is
    // exact, so none of these may change on the way.
    const QString text = QStringLiteral("Hallo Jörg,\r\nanbei der Bericht.\r\n\r\nGrüße");

    auto mail = createSmtpMailComponent(quickOptions());
    mail->SetFlagA(true);
    mail->SetFlagB(true);
    ASSERT_TRUE(mail->AddHeader(QStringLiteral("X-Mailer"), QStringLiteral("Brevanto")));
    ASSERT_TRUE(mail->AddRecipient(QStringLiteral("joerg@example.com"), QStringLiteral("joerg@example.com"), 0));
    ASSERT_TRUE(mail->SetSenderA(QStringLiteral("news@example.org")));
    ASSERT_TRUE(mail->SetSenderB(QStringLiteral("news@example.org")));
    mail->SetSubject(QStringLiteral("Ihr Bericht für März"));
    // The report is added before the logo, yet the expected structure puts the logo deeper, next
    // to the HTML. The place of a part therefore does not follow from the order of these calls
    // alone.
    ASSERT_TRUE(mail->AddAttachment(report, 0, 0));
    const auto logoId = mail->AddAttachment(logo, 0, 0);
    // Must hold before the id is dereferenced for the cid link below.
    ASSERT_TRUE(logoId);
    mail->SetReturnReceipt(true);
    mail->SetPriority(2);
    mail->SetTextBody(text);
    const QString html = QStringLiteral("<p>Hallo Jörg</p><img src=\"cid:%1\">").arg(*logoId);
    mail->SetHtmlBody(html);
    ASSERT_TRUE(mail->SendMessage(server.address(), 0)) << mail->GetLastError().toStdString();
    EXPECT_EQ(mail->lastOutcome(), SendOutcome::Sent);
    EXPECT_TRUE(mail->GetLastError().isEmpty());
    mail->EndMessage();
    mail->EndRun();

    // The server records messages on its own side, so wait for the record before reading index 0.
    ASSERT_TRUE(server.waitForMessages(1));
    const ReceivedMessage received = server.messages().at(0);
    // These two come from the SMTP commands, the checks on the parsed message from its headers.
    // The two can differ in a mail, so both are verified.
    EXPECT_EQ(received.mailFrom, QStringLiteral("news@example.org"));
    EXPECT_EQ(received.rcptTos, QStringList {QStringLiteral("joerg@example.com")});

    const ParsedMessage message = parsed(received);
    EXPECT_EQ(message.fromAddresses(), QStringList {QStringLiteral("news@example.org")});
    EXPECT_EQ(message.toAddresses(), QStringList {QStringLiteral("joerg@example.com")});
    EXPECT_EQ(message.subject(), QStringLiteral("Ihr Bericht für März"));
    EXPECT_EQ(message.header("X-Mailer"), QStringLiteral("Brevanto"));
    EXPECT_EQ(message.headerCount("X-Mailer"), 1);
    // Priority 2 has to show up in two headers, since mail programs differ in which one they read.
    EXPECT_EQ(message.header("X-Priority"), QStringLiteral("2 (High)"));
    EXPECT_EQ(message.header("Importance"), QStringLiteral("high"));
    // The receipt request names no address of its own; the sender given above is expected here.
    EXPECT_EQ(message.header("Disposition-Notification-To"), QStringLiteral("news@example.org"));
    EXPECT_TRUE(message.date().isValid());
    // Five minutes of tolerance in either direction leaves room for a slow run but still catches a
    // wrong time zone or a missing date.
    EXPECT_LT(qAbs(message.date().secsTo(QDateTime::currentDateTime())), 300);
    EXPECT_TRUE(message.messageId().endsWith(QStringLiteral("@example.org")));

    // Read from the inside out: the logo is related to the HTML that shows it, that pair is the
    // alternative to the plain text, and the report is attached beside the whole.
    EXPECT_EQ(message.body().shape(),
              QStringLiteral("multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),"
                             "application/pdf)"));
    EXPECT_EQ(message.find("text/plain")->text(), text);
    EXPECT_EQ(message.find("text/html")->text(), html);
    const ParsedPart* image = message.find("image/png");
    // The id returned by AddAttachment, the cid link in the HTML and this content id must be the
    // same string, or the picture would not be found.
    EXPECT_EQ(image->contentId, *logoId);
    EXPECT_EQ(image->content, logoBytes);
    const ParsedPart* pdf = message.find("application/pdf");
    EXPECT_EQ(pdf->fileName, QStringLiteral("Bericht März.pdf"));
    EXPECT_EQ(pdf->disposition, "attachment");
    EXPECT_EQ(pdf->content, reportBytes);
}

// One connection carries every message of the run; EndMessage leaves nothing behind for the
// next message; EndRun closes the connection.
TEST(SmtpMailComponentTest, OneConnectionServesTheRunAndNothingCarriesOver)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    Scratch scratch;
    auto mail = createSmtpMailComponent(quickOptions());

    // Gives the first message everything that could leak into the next one: a sender, a subject,
    // an attachment, a receipt request, a priority and an HTML body.
    composeSimple(*mail, QStringLiteral("first@example.com"), QStringLiteral("boss@example.org"),
                  QStringLiteral("First"), QStringLiteral("one"));
    ASSERT_TRUE(mail->AddAttachment(scratch.write(QStringLiteral("a.txt"), "attached"), 0, 0));
    mail->SetReturnReceipt(true);
    mail->SetPriority(2);
    mail->SetHtmlBody(QStringLiteral("<b>one</b>"));
    ASSERT_TRUE(mail->SendMessage(server.address(), 0)) << mail->GetLastError().toStdString();
    mail->EndMessage();

    // The second message sets only a recipient and a text body.
    ASSERT_TRUE(mail->AddRecipient(QStringLiteral("second@example.com"), QStringLiteral("second@example.com"), 0));
    // composeSimple is avoided here because it would set values of its own and so hide any that
    // were left over.
    mail->SetTextBody(QStringLiteral("two"));
    ASSERT_TRUE(mail->SendMessage(server.address(), 0)) << mail->GetLastError().toStdString();
    mail->EndMessage();

    composeSimple(*mail, QStringLiteral("third@example.com"), QString(), QStringLiteral("Third"),
                  QStringLiteral("three"));
    ASSERT_TRUE(mail->SendMessage(server.address(), 0)) << mail->GetLastError().toStdString();
    mail->EndMessage();
    // Checked before EndRun, while the first three messages are the only traffic so far.
    EXPECT_EQ(server.connectionCount(), 1);

    // The component can be used again after EndRun; the fourth message has to open a second
    // connection.
    mail->EndRun();
    composeSimple(*mail, QStringLiteral("fourth@example.com"), QString(), QStringLiteral("Fourth"),
                  QStringLiteral("four"));
    ASSERT_TRUE(mail->SendMessage(server.address(), 0)) << mail->GetLastError().toStdString();
    mail->EndRun();
    EXPECT_EQ(server.connectionCount(), 2);

    ASSERT_TRUE(server.waitForMessages(4));
    const QList<ReceivedMessage> received = server.messages();
    // The server numbers its connections from 1. The first and third message share the first one,
    // the fourth arrives on the second.
    EXPECT_EQ(received[0].connection, 1);
    EXPECT_EQ(received[2].connection, 1);
    EXPECT_EQ(received[3].connection, 2);
    EXPECT_EQ(received[1].rcptTos, QStringList {QStringLiteral("second@example.com")});
    EXPECT_EQ(received[0].mailFrom, QStringLiteral("boss@example.org"));
    EXPECT_TRUE(received[1].mailFrom.isEmpty()) << "the sender of the first message carried over";

    const ParsedMessage second = parsed(received[1]);
    // Each of these would have to come from the first message, as the second one set none of them.
    for (const char* header :
         {"From", "Subject", "X-Mailer", "X-Priority", "Importance", "Disposition-Notification-To", "Cc"}) {
        EXPECT_EQ(second.headerCount(header), 0) << header;
    }
    EXPECT_EQ(second.toAddresses(), QStringList {QStringLiteral("second@example.com")});
    // A bare text/plain body shows that both the HTML and the attachment are gone; either of them
    // would have made it multipart.
    EXPECT_EQ(second.body().shape(), QStringLiteral("text/plain"));
    // Trimmed because the data of an SMTP message ends with a line break, which here belongs to
    // the body.
    EXPECT_EQ(second.body().text().trimmed(), QStringLiteral("two"));

    const ParsedMessage third = parsed(received[2]);
    EXPECT_EQ(third.headerCount("From"), 0);
    // One and not two: composeSimple adds the header again for this message, and the one from the
    // first message must not be there as well.
    EXPECT_EQ(third.headerCount("X-Mailer"), 1);
    EXPECT_TRUE(received[2].mailFrom.isEmpty());
}

// One way of reaching TLS. StartTls begins in plain text and upgrades the connection, Implicit
// encrypts from the first byte; both tests of the suite run for each.
struct TlsCase
{
    const char* name;
    SmtpTestServer::Tls tls;
};

void PrintTo(const TlsCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmtpTlsTest : public ::testing::TestWithParam<TlsCase>
{
};

// Passing the server's CA file to the component is what makes the certificate acceptable here; the
// next test leaves it out and expects a refusal. Two messages are sent to show that the encrypted
// connection is reused and not just opened once per message.
TEST_P(SmtpTlsTest, EncryptsWithATrustedCertificate)
{
    SmtpTestServer::Options options;
    options.tls = GetParam().tls;
    SmtpTestServer server(options);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto mail = createSmtpMailComponent(quickOptions(server.caFile()));
    for (int i = 0; i < 2; ++i) {
        composeSimple(*mail, QStringLiteral("to@example.com"), QStringLiteral("from@example.com"),
                      QStringLiteral("Secret"), QStringLiteral("text"));
        ASSERT_TRUE(mail->SendMessage(server.address(), 0)) << mail->GetLastError().toStdString();
        mail->EndMessage();
    }
    mail->EndRun();
    ASSERT_TRUE(server.waitForMessages(2));
    for (const ReceivedMessage& received : server.messages()) {
        EXPECT_TRUE(received.tls);
        EXPECT_EQ(received.connection, 1);
    }
}

TEST_P(SmtpTlsTest, RefusesAnUntrustedCertificate)
{
    SmtpTestServer::Options options;
    options.tls = GetParam().tls;
    SmtpTestServer server(options);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto mail = createSmtpMailComponent(quickOptions()); // the system's certificates only
    composeSimple(*mail, QStringLiteral("to@example.com"), QStringLiteral("from@example.com"), QStringLiteral("Secret"),
                  QStringLiteral("text"));
    EXPECT_FALSE(mail->SendMessage(server.address(), 0));
    EXPECT_EQ(mail->lastOutcome(), SendOutcome::Refused);
    // Both parts are wanted in the text, so that a user can tell a certificate problem from a
    // server that is down.
    EXPECT_TRUE(mail->GetLastError().contains(QStringLiteral("certificate"))) << mail->GetLastError().toStdString();
    EXPECT_TRUE(mail->GetLastError().contains(QStringLiteral("not trusted"))) << mail->GetLastError().toStdString();
    mail->EndMessage();
    mail->EndRun();
    // Failing is not enough: the message must not have reached the server in any form, encrypted
    // or not.
    EXPECT_TRUE(server.messages().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Tls, SmtpTlsTest,
                         ::testing::Values(TlsCase {"StartTls", SmtpTestServer::Tls::StartTls},
                                           TlsCase {"Smtps", SmtpTestServer::Tls::Implicit}),
                         [](const auto& info) { return std::string(info.param.name); });

// One login attempt. The server's account is the same in each case; the password here is what the
// client offers, and accepted tells which branch of the test applies.
struct LoginCase
{
    const char* name;
    SmtpTestServer::Tls tls;
    const char* password;
    bool accepted;
};

void PrintTo(const LoginCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmtpLoginTest : public ::testing::TestWithParam<LoginCase>
{
};

TEST_P(SmtpLoginTest, LogsInWithTheCredentials)
{
    const LoginCase& c = GetParam();
    SmtpTestServer::Options options;
    options.tls = c.tls;
    options.user = QStringLiteral("mailer");
    options.password = QStringLiteral("s3cret");
    options.requireAuth = true;
    SmtpTestServer server(options);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto mail = createSmtpMailComponent(quickOptions(server.caFile()));
    composeSimple(*mail, QStringLiteral("to@example.com"), QStringLiteral("from@example.com"), QStringLiteral("S"),
                  QStringLiteral("text"));
    mail->SetUserName(QStringLiteral("mailer"));
    mail->SetPassword(QString::fromUtf8(c.password));
    // The result is kept so that the message and the run are ended before the checks. The outcome
    // and the error text are read after that and must still describe this message.
    const bool sent = mail->SendMessage(server.address(), 0);
    mail->EndMessage();
    mail->EndRun();
    if (c.accepted) {
        ASSERT_TRUE(sent) << mail->GetLastError().toStdString();
        ASSERT_TRUE(server.waitForMessages(1));
        EXPECT_EQ(server.messages().at(0).authUser, QStringLiteral("mailer"));
        // Encryption is expected exactly when the case asked for it, so the plain loopback login
        // must be seen as unencrypted.
        EXPECT_EQ(server.messages().at(0).tls, c.tls != SmtpTestServer::Tls::None);
    } else {
        EXPECT_FALSE(sent);
        EXPECT_EQ(mail->lastOutcome(), SendOutcome::Refused);
        EXPECT_TRUE(mail->GetLastError().contains(QStringLiteral("refused the login")))
            << mail->GetLastError().toStdString();
        // 535 is the SMTP reply for failed authentication. Finding it in the text shows that the
        // server turned the login down, and not that the client held it back.
        EXPECT_TRUE(mail->GetLastError().contains(QStringLiteral("535"))) << mail->GetLastError().toStdString();
        EXPECT_TRUE(server.messages().isEmpty());
    }
}

// The wrong password is tried both with and without encryption, because a login over a plain
// loopback connection is allowed and has to fail with the same message.
INSTANTIATE_TEST_SUITE_P(Logins, SmtpLoginTest,
                         ::testing::Values(LoginCase {"StartTls", SmtpTestServer::Tls::StartTls, "s3cret", true},
                                           LoginCase {"Smtps", SmtpTestServer::Tls::Implicit, "s3cret", true},
                                           // Unencrypted, but to this computer only.
                                           LoginCase {"LoopbackPlain", SmtpTestServer::Tls::None, "s3cret", true},
                                           LoginCase {"WrongPasswordStartTls", SmtpTestServer::Tls::StartTls, "wrong",
                                                      false},
                                           LoginCase {"WrongPasswordPlain", SmtpTestServer::Tls::None, "wrong", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The login belongs to the message it was given for, like everything else EndMessage forgets.
TEST(SmtpMailComponentTest, LoginDoesNotCarryOver)
{
    // A login is offered but not demanded through requireAuth, so the second message can go
    // through without one and the check on its user means something.
    SmtpTestServer::Options options;
    options.user = QStringLiteral("mailer");
    options.password = QStringLiteral("s3cret");
    SmtpTestServer server(options);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto mail = createSmtpMailComponent(quickOptions());
    composeSimple(*mail, QStringLiteral("a@example.com"), QString(), QStringLiteral("S"), QStringLiteral("x"));
    mail->SetUserName(QStringLiteral("mailer"));
    mail->SetPassword(QStringLiteral("s3cret"));
    ASSERT_TRUE(mail->SendMessage(server.address(), 0)) << mail->GetLastError().toStdString();
    mail->EndMessage();
    // No user name or password this time; if the first ones were still in place, the server would
    // record a user for this message too.
    composeSimple(*mail, QStringLiteral("b@example.com"), QString(), QStringLiteral("S"), QStringLiteral("x"));
    ASSERT_TRUE(mail->SendMessage(server.address(), 0)) << mail->GetLastError().toStdString();
    mail->EndRun();
    ASSERT_TRUE(server.waitForMessages(2));
    EXPECT_EQ(server.messages().at(0).authUser, QStringLiteral("mailer"));
    EXPECT_TRUE(server.messages().at(1).authUser.isEmpty());
}

// A server that is not this computer gets the login only over an encrypted connection. The name
// "mail.example.test" is never looked up: the connection goes to a loopback peer that offers
// AUTH but no STARTTLS, and its log shows what the component sent.
TEST(SmtpMailComponentTest, NeverSendsCredentialsUnencryptedToAnotherComputer)
{
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start({QStringLiteral("--offer-auth")})) << peer.error().toStdString();
    MailOptions options = quickOptions();
    options.connectTo << QStringLiteral("mail.example.test:%1:127.0.0.1:%1").arg(peer.port());
    auto mail = createSmtpMailComponent(options);
    composeSimple(*mail, QStringLiteral("to@example.com"), QStringLiteral("from@example.com"), QStringLiteral("S"),
                  QStringLiteral("text"));
    mail->SetUserName(QStringLiteral("mailer"));
    mail->SetPassword(QStringLiteral("s3cret"));
    EXPECT_FALSE(mail->SendMessage(QStringLiteral("mail.example.test:%1").arg(peer.port()), 0));
    EXPECT_EQ(mail->lastOutcome(), SendOutcome::Refused);
    EXPECT_TRUE(mail->GetLastError().contains(QStringLiteral("password were not sent")))
        << mail->GetLastError().toStdString();
    mail->EndMessage();
    mail->EndRun();

    const QStringList commands = peer.commands();
    // Without this check the missing AUTH below would prove nothing, since a connection that was
    // never made sends no AUTH either.
    EXPECT_FALSE(commands.filter(QStringLiteral("EHLO")).isEmpty()) << "the peer was not reached";
    EXPECT_TRUE(commands.filter(QStringLiteral("AUTH"), Qt::CaseInsensitive).isEmpty())
        << commands.join(u'|').toStdString();
    // The message stops before MAIL, so it is not quietly sent without the login that was asked
    // for.
    EXPECT_TRUE(commands.filter(QStringLiteral("MAIL")).isEmpty());
    // The form AUTH PLAIN uses: NUL, user, NUL, password, which is 1 + 6 + 1 + 6 = 14 bytes. The
    // length must be given because the text starts with a NUL and would otherwise be taken as
    // empty.
    const QByteArray plain = QByteArray("\0mailer\0s3cret", 14).toBase64();
    for (const QString& line : peer.log()) {
        EXPECT_FALSE(line.contains(QString::fromLatin1(plain)));
        // AUTH LOGIN sends the password as base64 by itself, so this form is looked for as well.
        EXPECT_FALSE(line.contains(QString::fromLatin1(QByteArray("s3cret").toBase64())));
    }

    // Without a login the same server is fine: nothing secret travels.
    composeSimple(*mail, QStringLiteral("to@example.com"), QStringLiteral("from@example.com"), QStringLiteral("S"),
                  QStringLiteral("text"));
    // Sent to the same peer and host name, so the login is what made the difference above.
    // EndMessage has dropped it by now.
    EXPECT_TRUE(mail->SendMessage(QStringLiteral("mail.example.test:%1").arg(peer.port()), 0))
        << mail->GetLastError().toStdString();
    mail->EndRun();
}

// The counterpart of the test above: the same foreign host name and the same redirection, but the
// server offers STARTTLS, so the login may travel.
TEST(SmtpMailComponentTest, SendsCredentialsToAnotherComputerOverStartTls)
{
    SmtpTestServer::Options options;
    options.tls = SmtpTestServer::Tls::StartTls;
    options.user = QStringLiteral("mailer");
    options.password = QStringLiteral("s3cret");
    // The client asks for mail.example.test and checks the certificate against that name, so the
    // server has to know it as one of its own.
    options.extraNames << QStringLiteral("mail.example.test");
    SmtpTestServer server(options);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    MailOptions mailOptions = quickOptions(server.caFile());
    mailOptions.connectTo << QStringLiteral("mail.example.test:%1:127.0.0.1:%1").arg(server.port());
    auto mail = createSmtpMailComponent(mailOptions);
    composeSimple(*mail, QStringLiteral("to@example.com"), QStringLiteral("from@example.com"), QStringLiteral("S"),
                  QStringLiteral("text"));
    mail->SetUserName(QStringLiteral("mailer"));
    mail->SetPassword(QStringLiteral("s3cret"));
    ASSERT_TRUE(mail->SendMessage(QStringLiteral("smtp://mail.example.test:%1").arg(server.port()), 0))
        << mail->GetLastError().toStdString();
    mail->EndRun();
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_TRUE(server.messages().at(0).tls);
    EXPECT_EQ(server.messages().at(0).authUser, QStringLiteral("mailer"));
}

// An address with letters beyond ASCII goes out as it is, with SMTPUTF8, to a server that offers
// it; an ASCII one without.
TEST(SmtpMailComponentTest, SendsAnInternationalAddressWithSmtpUtf8)
{
    // A scripted peer is used because its log keeps the commands as they were sent, which a parsed
    // message would not show.
    ScriptedSmtpPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error().toStdString();
    auto mail = createSmtpMailComponent(quickOptions());
    composeSimple(*mail, QStringLiteral("jane@example.com"), QStringLiteral("news@example.org"), QStringLiteral("S"),
                  QStringLiteral("text"));
    ASSERT_TRUE(mail->SendMessage(peer.address(), 0)) << mail->GetLastError().toStdString();
    mail->EndMessage();
    composeSimple(*mail, QStringLiteral("jörg@bücher.example"), QStringLiteral("zoë@example.org"), QStringLiteral("S"),
                  QStringLiteral("text"));
    ASSERT_TRUE(mail->SendMessage(peer.address(), 0)) << mail->GetLastError().toStdString();
    mail->EndRun();

    const QStringList mails = peer.commands().filter(QStringLiteral("MAIL FROM"));
    // Fatal, because both entries are indexed next. They are in sending order: the ASCII message
    // first, the international one second.
    ASSERT_EQ(mails.size(), 2);
    EXPECT_TRUE(mails[0].startsWith(QStringLiteral("MAIL FROM:<news@example.org> SIZE="))) << mails[0].toStdString();
    EXPECT_FALSE(mails[0].contains(QStringLiteral("SMTPUTF8")));
    EXPECT_TRUE(mails[1].startsWith(QStringLiteral("MAIL FROM:<zoë@example.org> SIZE="))) << mails[1].toStdString();
    EXPECT_TRUE(mails[1].endsWith(QStringLiteral(" SMTPUTF8"))) << mails[1].toStdString();
    // The domain stays in its own letters as well and is not turned into the ASCII form that
    // starts with xn--.
    EXPECT_TRUE(peer.commands().contains(QStringLiteral("RCPT TO:<jörg@bücher.example>")));
}

// Merge values reach the recipient, the sender and the subject. None of them may add a
// recipient or a header: an address that is not one mailbox fails the message before any
// connection is made, and a line break in the subject becomes a blank.
struct InjectionCase
{
    const char* name;
    const char* to;
    const char* from;
    const char* subject;
    // Chooses the branch of the test. The expected subject is looked at only when this is true, so
    // the refused cases leave it empty.
    bool sent;
    const char* expectedSubject;
};

void PrintTo(const InjectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmtpInjectionTest : public ::testing::TestWithParam<InjectionCase>
{
};

TEST_P(SmtpInjectionTest, AddsNoHeaderAndNoRecipient)
{
    const InjectionCase& c = GetParam();
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto mail = createSmtpMailComponent(quickOptions());
    composeSimple(*mail, QString::fromUtf8(c.to), QString::fromUtf8(c.from), QString::fromUtf8(c.subject),
                  QStringLiteral("body"));
    const bool sent = mail->SendMessage(server.address(), 0);
    // Error and outcome are copied before EndMessage, so the checks below do not depend on what
    // ending the message or the run does to them.
    const QString error = mail->GetLastError();
    const SendOutcome outcome = mail->lastOutcome();
    mail->EndMessage();
    mail->EndRun();
    if (!c.sent) {
        EXPECT_FALSE(sent);
        // LocalError and not Refused: the component itself rejects the address, and the connection
        // count of 0 below confirms that no server was asked.
        EXPECT_EQ(outcome, SendOutcome::LocalError);
        EXPECT_TRUE(error.startsWith(QStringLiteral("The address \""))) << error.toStdString();
        // The error quotes the address, so a line break in it must not get into the text, where it
        // could pass for a second line.
        EXPECT_FALSE(error.contains(QLatin1Char('\n')));
        EXPECT_EQ(server.connectionCount(), 0);
        return;
    }
    ASSERT_TRUE(sent) << error.toStdString();
    ASSERT_TRUE(server.waitForMessages(1));
    const ReceivedMessage received = server.messages().at(0);
    // Taken from the RCPT commands, so an extra recipient would show here even if no header
    // mentioned it.
    EXPECT_EQ(received.rcptTos, QStringList {QStringLiteral("jane@example.com")});
    const ParsedMessage message = parsed(received);
    EXPECT_EQ(message.subject(), QString::fromUtf8(c.expectedSubject));
    // Counts real headers instead of searching the text, because words such as Bcc: may well
    // remain inside the subject.
    for (const char* header : {"Bcc", "Cc", "X-Injected", "Reply-To"}) {
        EXPECT_EQ(message.headerCount(header), 0) << header;
    }
    EXPECT_EQ(message.headerCount("To"), 1);
    EXPECT_EQ(message.headerCount("Subject"), 1);
}

// Each CR and each LF becomes one blank of its own: CR LF gives two, a lone LF one, and the empty
// line in SubjectBodyBreak four. The address cases try a line break, a comma, a semicolon, angle
// brackets and a second @. An empty sender is allowed, as the subject cases show, but a sender
// that is more than one mailbox is refused like a recipient.
INSTANTIATE_TEST_SUITE_P(
    Injections, SmtpInjectionTest,
    ::testing::Values(
        InjectionCase {"SubjectCrLf", "jane@example.com", "", "Hi\r\nBcc: spy@example.net\r\nX-Injected: 1", true,
                       "Hi  Bcc: spy@example.net  X-Injected: 1"},
        InjectionCase {"SubjectLf", "jane@example.com", "", "Hi\nCc: spy@example.net", true, "Hi Cc: spy@example.net"},
        InjectionCase {"SubjectBodyBreak", "jane@example.com", "", "Hi\r\n\r\nfake body", true, "Hi    fake body"},
        InjectionCase {"ToCrLfHeader", "jane@example.com\r\nBcc: spy@example.net", "", "S", false, ""},
        InjectionCase {"ToSecondAddress", "jane@example.com, spy@example.net", "", "S", false, ""},
        InjectionCase {"ToSemicolon", "jane@example.com;spy@example.net", "", "S", false, ""},
        InjectionCase {"ToSmtpCommand", "jane@example.com>\r\nRCPT TO:<spy@example.net", "", "S", false, ""},
        InjectionCase {"ToAngleBrackets", "Jane <jane@example.com> <spy@example.net>", "", "S", false, ""},
        InjectionCase {"ToTwoAts", "jane@example.com@spy.example.net", "", "S", false, ""},
        InjectionCase {"FromCrLfHeader", "jane@example.com", "boss@example.org\r\nReply-To: spy@example.net", "S",
                       false, ""},
        InjectionCase {"FromSecondAddress", "jane@example.com", "boss@example.org,spy@example.net", "S", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is complete, so the server setting is the one thing that can be wrong. No server is
// started, as both calls have to fail on the setting itself.
TEST(SmtpMailComponentTest, ReportsWhatIsWrongWithTheServerSetting)
{
    auto mail = createSmtpMailComponent(quickOptions());
    composeSimple(*mail, QStringLiteral("to@example.com"), QString(), QStringLiteral("S"), QStringLiteral("x"));
    EXPECT_FALSE(mail->SendMessage(QString(), 0));
    EXPECT_EQ(mail->lastOutcome(), SendOutcome::LocalError);
    EXPECT_EQ(mail->GetLastError(), QStringLiteral("No SMTP server is set."));
    EXPECT_FALSE(mail->SendMessage(QStringLiteral("http://mail.example.com"), 0));
    EXPECT_TRUE(mail->GetLastError().contains(QStringLiteral("smtp://"))) << mail->GetLastError().toStdString();
}

TEST(SmtpMailComponentTest, AttachmentThatCannotBeReadFailsTheOperation)
{
    Scratch scratch;
    auto mail = createSmtpMailComponent(quickOptions());
    // The path is made with file and not with write, so nothing exists there. The error comes back
    // from AddAttachment itself, with its number and the file name, before any sending starts.
    const auto missing = mail->AddAttachment(scratch.file(QStringLiteral("gone.pdf")), 0, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().number, ErrorNumber::FileNotFound);
    EXPECT_TRUE(missing.error().description.contains(QStringLiteral("gone.pdf")));
}

TEST(SmtpMailComponentTest, CannotConnectIsReadable)
{
    // A port on which nothing listens, so that the connection is turned down at once instead of
    // running into a timeout.
    const quint16 closed = freeLoopbackPort();
    auto mail = createSmtpMailComponent(quickOptions());
    composeSimple(*mail, QStringLiteral("to@example.com"), QString(), QStringLiteral("S"), QStringLiteral("x"));
    EXPECT_FALSE(mail->SendMessage(QStringLiteral("127.0.0.1:%1").arg(closed), 0));
    // An unreachable server counts as Refused, unlike a bad address or a bad setting, which are
    // LocalError.
    EXPECT_EQ(mail->lastOutcome(), SendOutcome::Refused);
    // Just the start is compared, because the port differs from run to run and follows the colon.
    EXPECT_TRUE(mail->GetLastError().startsWith(QStringLiteral("Cannot connect to the SMTP server 127.0.0.1:")))
        << mail->GetLastError().toStdString();
}

} // namespace

/*
 * Sends records over SMTP to a test server and checks each result from several sides: the outcome
 * sendRecord returns, the messages the server took in, and what the activity and error logs hold.
 * The fixture builds one component per test and all records of that test go through it, so
 * anything left over from one record would show in the next. The log folders are process-wide
 * state, set before each test and reset after it. Activity rows are read once the sends are done,
 * because reading them closes the log.
 */
#include "SendRecord.h"
#include "engine/SendEmail.h"
#include "logs/ActivityLog.h"
#include "logs/ErrorLog.h"
#include "support/ParsedMessage.h"
#include "support/Scratch.h"
#include "support/SmtpTestServer.h"

#include <gtest/gtest.h>

namespace {

// The merge and hand-off with the real mail component and a real server on loopback.
class SendEmailSmtpTest : public ::testing::Test
{
protected:
    // The order matters: the server starts before its address is asked for, the settings are
    // filled in before mailOptions reads them, and the log folder is set before the activity log
    // opens. If the server does not start, ASSERT_TRUE leaves SetUp at once; Google Test then
    // skips the test body but still runs TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << m_server.error().toStdString();
        m_app = m_scratch.makeAppFolder();
        ActivityLog::instance().setLogsFolder(m_app + QStringLiteral("Logs"));
        setErrorLogFolder(m_app + QStringLiteral("Logs"));
        m_settings.smtpServer = m_server.address();
        m_settings.logFormat = QStringLiteral("Comma Delimited");
        m_settings.connectTimeout = 5;
        m_settings.replyTimeout = 5;
        m_mail = createSmtpMailComponent(mailOptions(m_settings));
        ActivityLog::instance().OpenActivityLog(m_settings.logFormat);
    }
    void TearDown() override
    {
        // Null when SetUp stopped at the server, before the component was made.
        if (m_mail) {
            m_mail->EndRun();
        }
        ActivityLog::instance().CloseActivityLog(m_settings.logFormat);
        ActivityLog::instance().setLogsFolder(QString());
        setErrorLogFolder(QString());
    }
    // Closes the log before reading its file, so call this after the last send of a test. The
    // first line is the header and is dropped; an empty file gives an empty list.
    QStringList activityRows()
    {
        const QString path = ActivityLog::instance().currentFilePath();
        ActivityLog::instance().CloseActivityLog(m_settings.logFormat);
        return QString::fromUtf8(readAll(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(1);
    }

    // Members are destroyed in reverse order, so m_mail goes first, while the settings, the folder
    // and the server still exist.
    SmtpTestServer m_server;
    Scratch m_scratch;
    QString m_app;
    AppSettings m_settings;
    std::unique_ptr<MailComponent> m_mail;
};

// Leaves Role::From unset; a test that wants a sender adds it to the returned values.
MergeValues record(const char* to, const char* first, const char* last, const char* city)
{
    MergeValues m;
    m[Role::To] = QString::fromUtf8(to);
    m[Role::FirstName] = QString::fromUtf8(first);
    m[Role::LastName] = QString::fromUtf8(last);
    m[Role::Other1] = QString::fromUtf8(city);
    return m;
}

TEST_F(SendEmailSmtpTest, EachRecordGetsItsOwnMessageAndNothingCarriesOver)
{
    MessageFields p;
    p.subject = QStringLiteral("For ~FIRSTNAME~ ~LASTNAME~");
    p.textBody = QStringLiteral("Hello ~FIRSTNAME~ in ~OTHER1~");
    p.logActivity = 1;

    MergeValues first = record("ann@example.com", "Ann", "Lee", "Paris");
    first[Role::From] = QStringLiteral("office@example.org");
    EXPECT_EQ(sendRecord(*m_mail, p, m_settings, first, 1).status, RecordStatus::Successful);
    // No sender for the second record: none is made up and the first one's is not reused.
    EXPECT_EQ(
        sendRecord(*m_mail, p, m_settings, record("bo@example.com", "Bo", "\u00d6berg", "M\u00fcnchen"), 2).status,
        RecordStatus::Successful);

    ASSERT_TRUE(m_server.waitForMessages(2));
    const QList<ReceivedMessage> received = m_server.messages();
    const auto one = ParsedMessage::parse(received[0].raw);
    const auto two = ParsedMessage::parse(received[1].raw);
    // Both results are dereferenced below, so a message that did not parse must end the test here.
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->subject(), QStringLiteral("For Ann Lee"));
    EXPECT_EQ(one->find("text/plain")->text().trimmed(), QStringLiteral("Hello Ann in Paris"));
    EXPECT_EQ(received[0].mailFrom, QStringLiteral("office@example.org"));
    EXPECT_EQ(two->subject(), QStringLiteral("For Bo \u00d6berg"));
    EXPECT_EQ(two->find("text/plain")->text().trimmed(), QStringLiteral("Hello Bo in M\u00fcnchen"));
    EXPECT_EQ(two->toAddresses(), QStringList {QStringLiteral("bo@example.com")});
    EXPECT_TRUE(received[1].mailFrom.isEmpty());
    EXPECT_TRUE(two->fromAddresses().isEmpty());
    EXPECT_EQ(two->header("X-Mailer"), QStringLiteral("Brevanto"));
    EXPECT_EQ(m_server.connectionCount(), 1); // one connection serves the run

    EXPECT_EQ(activityRows(),
              (QStringList {QStringLiteral("1,ann@example.com,Successful,"),
                            QStringLiteral("2,bo@example.com,Successful,")}));
}

// An attachment that cannot be read abandons its message: nothing reaches the server, the error
// log has one entry, the activity log a "Failed" row, and the next record goes out normally.
TEST_F(SendEmailSmtpTest, AnUnreadableAttachmentAbandonsOnlyItsMessage)
{
    MessageFields p;
    p.subject = QStringLiteral("S");
    p.textBody = QStringLiteral("T");
    p.logActivity = 1;
    // The path is only named and no file is written there, so reading it fails.
    p.attachments = QStringList {m_scratch.file(QStringLiteral("gone.pdf"))};
    const RecordOutcome abandoned = sendRecord(*m_mail, p, m_settings, record("a@example.com", "", "", ""), 1);
    EXPECT_EQ(abandoned.status, RecordStatus::Abandoned);
    EXPECT_FALSE(abandoned.detail.isEmpty());

    p.attachments.clear();
    EXPECT_EQ(sendRecord(*m_mail, p, m_settings, record("b@example.com", "", "", ""), 2).status,
              RecordStatus::Successful);
    ASSERT_TRUE(m_server.waitForMessages(1));
    EXPECT_EQ(m_server.messages().size(), 1);
    EXPECT_EQ(m_server.messages().at(0).rcptTos, QStringList {QStringLiteral("b@example.com")});

    const QString errors = QString::fromUtf8(readAll(errorLogPath()));
    EXPECT_EQ(errors.count(QStringLiteral("SendEmail")), 1) << errors.toStdString();
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 2);
    // Only the start of the row and the file name are compared, since the rest of the reason is
    // the component's own wording.
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("1,a@example.com,Failed,"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].contains(QStringLiteral("gone.pdf"))) << rows[0].toStdString();
    EXPECT_EQ(rows[1], QStringLiteral("2,b@example.com,Successful,"));
}

// Merge values come from outside (a spreadsheet, a database): none of them can add a header or a
// recipient to the message.
TEST_F(SendEmailSmtpTest, AMergeValueCannotAddAHeaderOrARecipient)
{
    MessageFields p;
    p.subject = QStringLiteral("For ~FIRSTNAME~");
    p.textBody = QStringLiteral("Hello ~FIRSTNAME~");
    p.logActivity = 1;
    // The first name is merged into both subject and body. The line break must not end the Subject
    // header: the message still goes out, with no Bcc header and a subject on one line.
    const RecordOutcome sent
        = sendRecord(*m_mail, p, m_settings, record("ann@example.com", "Ann\r\nBcc: evil@example.net", "", ""), 1);
    EXPECT_EQ(sent.status, RecordStatus::Successful) << sent.detail.toStdString();

    // Here the line break sits in the address itself, where it could pass for a second RCPT
    // command. Such a record is refused with a reason rather than cleaned up and sent, so the
    // server ends up with record 1 only.
    MergeValues forged = record("bo@example.com\r\nRCPT TO:<evil@example.net>", "Bo", "", "");
    const RecordOutcome refused = sendRecord(*m_mail, p, m_settings, forged, 2);
    EXPECT_NE(refused.status, RecordStatus::Successful);
    EXPECT_FALSE(refused.detail.isEmpty());

    ASSERT_TRUE(m_server.waitForMessages(1));
    const QList<ReceivedMessage> received = m_server.messages();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].rcptTos, QStringList {QStringLiteral("ann@example.com")});
    const auto message = ParsedMessage::parse(received[0].raw);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->headerCount("Bcc"), 0);
    EXPECT_FALSE(message->subject().contains(QLatin1Char('\n')));
    EXPECT_TRUE(message->subject().startsWith(QStringLiteral("For Ann"))) << message->subject().toStdString();
    // Both records have their row (the refused address is written as given, line break included).
    const QString rows = activityRows().join(QStringLiteral("\r\n"));
    // activityRows splits at line breaks, which cuts the second row in pieces because its address
    // holds one. Joining with the same separator puts the row back together before it is searched.
    EXPECT_TRUE(rows.startsWith(QStringLiteral("1,ann@example.com,Successful,\r\n2,"))) << rows.toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral(",Failed,"))) << rows.toStdString();
}

} // namespace

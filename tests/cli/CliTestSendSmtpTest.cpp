/*
 * Follows one test message from the test-send command through a loopback SMTP server and back out
 * of the received bytes. The fixture builds a multipart project with an attachment, an inline
 * image and a placeholder for each name role, and writes the matching ini file. A test fills in
 * the SMTP settings, saves the project and calls run; it then compares the exit code, the standard
 * error text, the activity log and what the server took. Settings and project have to be on disk
 * before run, as the command gets only the program folder and the project path.
 */
#include "cli/Cli.h"
#include "projects/ProfileFile.h"
#include "projects/ProjectFile.h"
#include "support/ParsedMessage.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"
#include "support/ScriptedSmtpPeer.h"
#include "support/SmtpTestServer.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// brevanto-cli test-send, in-process, against a real SMTP server on loopback.
class CliTestSendSmtpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = m_scratch.makeAppFolder();
        m_ini = m_app + QStringLiteral("Brevanto.ini");
        // activityRows looks for csv files and splits their lines, so it relies on this format.
        WriteProfileString(QStringLiteral("LOGFILE"), QStringLiteral("Format"), QStringLiteral("Comma Delimited"),
                           m_ini);
        // The length is given explicitly: 8 bytes up to the second newline and 12 for the text
        // after it make 20.
        m_logo = m_scratch.write(QStringLiteral("logo.png"), QByteArray("\x89PNG\r\n\x1a\n-logo-bytes-", 20));
        m_leaflet = m_scratch.write(QStringLiteral("Leaflet.pdf"), QByteArray("%PDF-1.4 leaflet"));

        m_project.message.messageFormat = MessageFormat::MultiPart;
        m_project.message.fromOverride = QStringLiteral("news@example.org");
        m_project.message.subject = QStringLiteral("Hello ~FIRSTNAME~ ~LASTNAME~");
        m_project.message.textBody
            = QStringLiteral("Dear ~FIRSTNAME~ ~LASTNAME~,\r\n~OTHER1~ ~OTHER2~ ~OTHER3~ ~OTHER4~ "
                             "~OTHER5~\r\nto ~TO~ from ~FROM~");
        // The image is referred to by its full path on disk, the same path that is listed under
        // inlineImages below; that match is what lets the sent body point to the image part
        // instead.
        m_project.message.htmlBody
            = QStringLiteral("<p>Dear ~FIRSTNAME~ from ~OTHER1~</p><img src=\"") + m_logo + QStringLiteral("\">");
        m_project.message.attachments = QStringList {m_leaflet};
        m_project.message.inlineImages = QStringList {m_logo};
        m_project.message.messagePriority = MessagePriority::High;
        m_project.message.returnReceipt = 1;
        m_project.message.logActivity = 1;
        m_project.fieldMap[Role::From] = QStringLiteral("Sender"); // never read by a test send
    }

    // The buffers are emptied before each run, so exact comparisons see one run's output. The
    // final false means that there is no terminal to ask on.
    int run(const QStringList& args)
    {
        m_out.clear();
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        return runCli(QStringList {QStringLiteral("--app-folder"), m_app} + args, out, err, m_prompter, false);
    }
    // The attachment and image are stored as paths, so removing a file after this call leaves the
    // saved project pointing at nothing.
    QString saveProjectFile()
    {
        const QString path = m_app + QStringLiteral("Projects/Test.brv");
        const Result<void> saved = saveProject(path, m_project);
        EXPECT_TRUE(saved.has_value()) << saved.error().description.toStdString();
        return path;
    }
    // Changes one key of the SMTP section and can be called at any time before run.
    void smtp(const char* key, const QString& value)
    {
        WriteProfileString(QStringLiteral("SMTP"), QString::fromLatin1(key), value, m_ini);
    }
    // The rows of the one activity log the run wrote, after its header.
    QStringList activityRows() const
    {
        const QDir logs(m_app + QStringLiteral("Logs"));
        const QStringList files = logs.entryList(QStringList {QStringLiteral("Activity*.csv")}, QDir::Files);
        // This reports the wrong count, and the check below returns early, because first() needs
        // an entry. ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(files.size(), 1);
        if (files.size() != 1) {
            return {};
        }
        // The last line ends in a line break too, so a plain split would add an empty row at the
        // end.
        QStringList lines = QString::fromUtf8(readAll(logs.filePath(files.first())))
                                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // value(0) gives an empty string for an empty file, so the comparison fails in the normal
        // way instead of reading past the end.
        EXPECT_EQ(lines.value(0), QStringLiteral("Record,Email Address,Status,Detail"));
        return lines.mid(1);
    }

    Scratch m_scratch;
    QString m_app;
    QString m_ini;
    QString m_logo;
    QString m_leaflet;
    MailingProject m_project;
    ScriptedPrompter m_prompter;
    QString m_out;
    QString m_err;
};

TEST_F(CliTestSendSmtpTest, DeliversTheMessageWithTheRoleNamesAndLogsOneRow)
{
    // The server insists on both encryption and a login, so a delivered message shows that the two
    // steps were carried out.
    SmtpTestServer::Options options;
    options.tls = SmtpTestServer::Tls::StartTls;
    options.user = QStringLiteral("mailer");
    options.password = QStringLiteral("Sm7p-pass");
    options.requireAuth = true;
    SmtpTestServer server(options);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // The blanks around the address must not matter, and neither must those around the recipient
    // given to --to further down.
    smtp("Server", QStringLiteral(" ") + server.address() + QStringLiteral(" "));
    smtp("Username", QStringLiteral("mailer"));
    // The password is stored in protected form, which the command has to decrypt before it can log
    // in.
    WriteProtectedString(QStringLiteral("SMTP"), QStringLiteral("Password"), QStringLiteral("Sm7p-pass"), m_ini);
    // The server's certificate is checked against this file.
    smtp("CAFile", server.caFile());

    const QString project = saveProjectFile();
    ASSERT_EQ(
        run({QStringLiteral("test-send"), project, QStringLiteral("--to"), QStringLiteral("  rcpt@example.com ")}), 0)
        << m_err.toStdString();
    // The whole text is compared: a test send counts 1 of 1 on a line of its own and names the
    // trimmed address.
    EXPECT_EQ(m_err, QStringLiteral("Processing - rcpt@example.com\n1 of 1 Complete\nFinished Processing Messages\n"));
    EXPECT_TRUE(m_out.isEmpty());

    ASSERT_TRUE(server.waitForMessages(1));
    const ReceivedMessage received = server.messages().at(0);
    EXPECT_EQ(received.rcptTos, QStringList {QStringLiteral("rcpt@example.com")});
    EXPECT_EQ(received.mailFrom, QStringLiteral("news@example.org"));
    EXPECT_TRUE(received.tls);
    EXPECT_EQ(received.authUser, QStringLiteral("mailer"));

    const auto message = ParsedMessage::parse(received.raw);
    ASSERT_TRUE(message.has_value());
    // No record is read, so name placeholders are filled with the names of their roles:
    // ~FIRSTNAME~ becomes FirstName. ~TO~ and ~FROM~ get the real addresses, as the body check
    // below shows.
    EXPECT_EQ(message->subject(), QStringLiteral("Hello FirstName LastName"));
    EXPECT_EQ(message->header("X-Mailer"), QStringLiteral("Brevanto"));
    EXPECT_EQ(message->fromAddresses(), QStringList {QStringLiteral("news@example.org")});
    EXPECT_EQ(message->toAddresses(), QStringList {QStringLiteral("rcpt@example.com")});
    // High priority is sent as level 2; only the first character is compared, so a word may follow
    // the number.
    EXPECT_TRUE(message->header("X-Priority").startsWith(QLatin1Char('2')));
    // The receipt goes to the sender address of the project.
    EXPECT_EQ(message->header("Disposition-Notification-To"), QStringLiteral("news@example.org"));

    const ParsedPart* text = message->find("text/plain");
    const ParsedPart* html = message->find("text/html");
    const ParsedPart* image = message->find("image/png");
    // The pointers are null when a part is absent, so the test must stop before they are used. The
    // shape of the body is printed to show what arrived instead.
    ASSERT_TRUE(text && html && image) << message->body().shape().toStdString();
    EXPECT_EQ(text->text(),
              QStringLiteral("Dear FirstName LastName,\r\nOther1 Other2 Other3 Other4 Other5\r\nto rcpt@example.com "
                             "from news@example.org"));
    // The image is referred to by its part, no longer by its path on this machine.
    EXPECT_EQ(html->text(),
              QStringLiteral("<p>Dear FirstName from Other1</p><img src=\"cid:") + image->contentId
                  + QStringLiteral("\">"));
    // An empty id would still satisfy the comparison above, since the expected text is built from
    // the same id.
    EXPECT_FALSE(image->contentId.isEmpty());
    EXPECT_EQ(image->content, readAll(m_logo));
    bool leafletFound = false;
    // The attachment is looked up by file name among the leaf parts, and its bytes are compared
    // with the file on disk.
    for (const ParsedPart* part : message->body().leaves()) {
        if (part->fileName == QStringLiteral("Leaflet.pdf")) {
            leafletFound = true;
            EXPECT_EQ(part->content, readAll(m_leaflet));
        }
    }
    EXPECT_TRUE(leafletFound) << message->body().shape().toStdString();

    // The empty last field is the Detail column, which a successful message leaves blank.
    EXPECT_EQ(activityRows(), QStringList {QStringLiteral("1,rcpt@example.com,Successful,")});
}

TEST_F(CliTestSendSmtpTest, AMessageTheServerRefusesExitsFourAndIsLoggedAsFailed)
{
    ScriptedSmtpPeer peer;
    // The first RCPT command gets the refusal. A test send has one recipient, so its only message
    // fails.
    ASSERT_TRUE(peer.start({QStringLiteral("--reply"),
                            QStringLiteral("RCPT@1=550 5.1.1 <nobody@example.com>: Recipient address rejected")}))
        << peer.error().toStdString();
    smtp("Server", peer.address());
    const QString project = saveProjectFile();

    EXPECT_EQ(run({QStringLiteral("test-send"), project, QStringLiteral("--to"), QStringLiteral("nobody@example.com")}),
              4);
    EXPECT_TRUE(m_err.contains(QStringLiteral("Recipient address rejected"))) << m_err.toStdString();
    // A refused message is a result, not an abort: the run still ends with its usual finish line.
    EXPECT_TRUE(m_err.contains(QStringLiteral("Finished Processing Messages")));
    const QStringList rows = activityRows();
    // rows[0] is read next, so an empty list has to end the test here.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("1,nobody@example.com,Failed,"))) << rows[0].toStdString();
    // The reply code of the server is kept in the row along with the failure.
    EXPECT_TRUE(rows[0].contains(QStringLiteral("550"))) << rows[0].toStdString();
}

// An attachment that has gone since the project was saved: validation is where that shows (the
// Test Send command checks the files before anything is sent).
TEST_F(CliTestSendSmtpTest, AMissingAttachmentStopsItAtValidation)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // With a server set, the attachment is the only gap, which lets the message below be compared
    // in full.
    smtp("Server", server.address());
    const QString project = saveProjectFile();
    // Removed after saving, so the project file still names it. The entry is then reported by its
    // position, counted from 1.
    QFile::remove(m_leaflet);

    EXPECT_EQ(run({QStringLiteral("test-send"), project, QStringLiteral("--to"), QStringLiteral("a@example.com")}), 1);
    EXPECT_EQ(m_err, QStringLiteral("Missing the following info:\n\n- Message: Attachment #1\n"));
    EXPECT_EQ(server.messages().size(), 0);
}

} // namespace

#include "engine/RecordPreview.h"

#include "SendRunTestSupport.h"
#include "support/ParsedMessage.h"
#include "support/Scratch.h"
#include "support/SmtpTestServer.h"

#include <QUrl>

namespace {

// A message without its Date and Message-ID header lines: what stays the same each time it is built.
QByteArray withoutDateAndId(const QByteArray& message)
{
    QList<QByteArray> lines = message.split('\n');
    lines.removeIf([](const QByteArray& line) {
        const QByteArray lower = line.toLower();
        return lower.startsWith("date:") || lower.startsWith("message-id:");
    });
    return lines.join('\n');
}

QByteArray binaryBytes(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xff);
    }
    return bytes;
}

class RecordPreviewTest : public SendRunFixture
{
protected:
    void SetUp() override
    {
        SendRunFixture::SetUp();
        setList("Email,First\r\n"
                "ann@example.com,Ann\r\n"
                "\"\",Empty\r\n"
                ",Null\r\n"
                "bob at example,NoAt\r\n"
                "cid@example.com,Cid\r\n");
    }

    RecordPreview preview(qint32 number) const
    {
        const Result<RecordPreview> made = RecordPreview::make(m_project, m_settings, number);
        EXPECT_TRUE(made.has_value()) << (made ? std::string() : made.error().description.toStdString());
        return made.value_or(RecordPreview());
    }
};

struct SkippedCase
{
    qint32 number;
    const char* address;
    const char* reason;
};

void PrintTo(const SkippedCase& c, std::ostream* os)
{
    *os << c.reason;
}

class RecordPreviewSkippedTest : public RecordPreviewTest, public ::testing::WithParamInterface<SkippedCase>
{
};

// A record the run skips has no message; the preview says why, as the run's row would.
TEST_P(RecordPreviewSkippedTest, SaysWhyTheRecordIsSkipped)
{
    const RecordPreview p = preview(GetParam().number);
    EXPECT_TRUE(p.exists);
    EXPECT_EQ(p.total, 5);
    EXPECT_EQ(p.address, QString::fromUtf8(GetParam().address));
    EXPECT_EQ(p.skipReason, QString::fromUtf8(GetParam().reason));
    EXPECT_TRUE(p.message.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Reasons, RecordPreviewSkippedTest,
                         ::testing::Values(SkippedCase {2, "Unknown", "Email Address is Zero Length String"},
                                           SkippedCase {3, "Unknown", "Email Address is Null"},
                                           SkippedCase {4, "bob at example", "Email Address is Invalid"}));

TEST_F(RecordPreviewTest, ARecordPastTheEndDoesNotExist)
{
    const RecordPreview p = preview(6);
    EXPECT_FALSE(p.exists);
    EXPECT_EQ(p.total, 5);
    EXPECT_FALSE(preview(0).exists);
}

// Access 97 text is read in the code page the settings name, as the run reads it.
TEST_F(RecordPreviewTest, ReadsAnAccess97DatabaseInTheCodePageOfTheSettings)
{
    m_project.source = SourceFields();
    m_project.source.sourceType = SourceType::Access;
    m_project.source.accessFile = testDataPath(QStringLiteral("mdb/ucanaccess_charsetGBK.mdb"));
    m_project.source.accessTable = QStringLiteral("table1");
    m_project.fieldMap = FieldMap();
    m_project.fieldMap[Role::To] = QStringLiteral("field1");
    EXPECT_EQ(preview(1).address, QStringLiteral("GBK±àÂë")); // as the database declares: 1252
    m_settings.accessCodePage = 936;
    EXPECT_EQ(preview(1).address, QStringLiteral("GBK编码"));
}

// A message that cannot be made says why, and writes nothing to the error log: a preview is not a
// run.
TEST_F(RecordPreviewTest, AMessageThatCannotBeMadeSaysWhy)
{
    m_project.message.attachments = QStringList {m_scratch.file(QStringLiteral("gone.pdf"))};
    const RecordPreview p = preview(1);
    ASSERT_TRUE(p.failure.has_value());
    EXPECT_TRUE(p.failure->contains(QStringLiteral("gone.pdf"))) << p.failure->toStdString();
    EXPECT_EQ(errorEntries(QStringLiteral("SendEmail")), 0);
}

// With attachments and inline images, the preview of a record is the very message the server
// receives for it, but for its Date and Message-ID.
TEST_F(RecordPreviewTest, IsTheMessageTheServerReceivesButForDateAndMessageId)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    m_settings.smtpServer = server.address();
    const QString image = m_scratch.write(QStringLiteral("logo.png"), binaryBytes(3000, 1));
    const QString report = m_scratch.write(QStringLiteral("Bericht März.pdf"), binaryBytes(9000, 2));
    m_project.message.messageFormat = MessageFormat::MultiPart;
    m_project.message.htmlBody = QStringLiteral("<p>Dear ~FIRSTNAME~,</p><img src='%1'><p>for ~TO~</p>").arg(image);
    m_project.message.attachments = QStringList {report};
    m_project.message.inlineImages = QStringList {image};
    m_project.message.messagePriority = MessagePriority::High;
    m_project.message.returnReceipt = 1;

    send(1);
    ASSERT_TRUE(server.waitForMessages(2));
    const QByteArray received = server.messages().at(1).raw;

    const RecordPreview p = preview(5);
    ASSERT_FALSE(p.skipReason.has_value());
    ASSERT_FALSE(p.failure.has_value()) << p.failure->toStdString();
    EXPECT_EQ(withoutDateAndId(p.message), withoutDateAndId(received));
    EXPECT_NE(p.message, received); // the Date and the Message-ID are the message's own
    EXPECT_EQ(p.subject, QStringLiteral("News for Cid"));
    EXPECT_EQ(p.recipients, strings({"cid@example.com"}));
    EXPECT_EQ(p.textBody, QStringLiteral("Dear Cid,\r\nthis is for cid@example.com."));

    const auto parsed = ParsedMessage::parse(p.message);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->body().shape(),
              QStringLiteral("multipart/mixed(multipart/alternative(text/plain,multipart/"
                             "related(text/html,image/png)),application/pdf)"));
    // The window shows the inline image from its file.
    EXPECT_TRUE(p.htmlBody.contains(QStringLiteral("cid:")));
    EXPECT_FALSE(p.htmlForDisplay.contains(QStringLiteral("cid:")));
    EXPECT_TRUE(p.htmlForDisplay.contains(QUrl::fromLocalFile(image).toString()));
}

} // namespace

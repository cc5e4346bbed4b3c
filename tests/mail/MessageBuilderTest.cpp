/*
 * Fills a MessageBuilder, builds it for a fixed date, and reads the resulting bytes back through
 * ParsedMessage to compare them with what went in. The envelope is checked on the build result
 * itself, since Bcc recipients and the bounce address need not show in the headers. Raw bytes are
 * examined where the parser would hide a difference, as with line endings, 7-bit content and
 * repeatable output. Attachments come from files written to a Scratch, which has to outlive the
 * builder calls that read them. The last test works on AttachmentCache directly and then passes it
 * to a builder.
 */
#include "mail/MessageBuilder.h"

#include "support/ParsedMessage.h"
#include "support/QtPrinters.h"
#include "support/Scratch.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The offset is 3600 seconds, so this is 14:30 at +01:00 or 13:30 UTC. A fixed offset keeps the
// Date header independent of the time zone of the machine.
const QDateTime kDate(QDate(2024, 3, 5), QTime(14, 30, 0), Qt::OffsetFromUTC, 3600);

// Makes repeatable content that is hostile to text handling. Since 7 has no common factor with
// 256, each full run of 256 bytes holds every byte value once, NUL, CR and LF included.
QByteArray binaryBytes(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        // With seed 1 the bytes start 13, 20, 27. The i / 256 term shifts each block by one, so
        // byte 256 is 14 instead of 13 and a lost or repeated block would show.
        bytes[i] = static_cast<char>((i * 7 + seed * 13 + i / 256) & 0xff);
    }
    return bytes;
}

// Builds and parses in one step for tests that look only at the parsed message. It returns a
// value, so it cannot use the ASSERT macros; a failure is recorded and the caller goes on with an
// empty message.
ParsedMessage build(const MessageBuilder& builder)
{
    const auto built = builder.build(kDate);
    // The conditional keeps error() from being called on a successful result.
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().description.toStdString());
    if (!built) {
        return ParsedMessage();
    }
    const auto parsed = ParsedMessage::parse(built->bytes);
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(ParsedMessage());
}

// Every line of a message that goes over SMTP ends in CR LF and stays within 998 characters.
void expectWireFormat(const QByteArray& bytes)
{
    // Empty input fails here, as the loop below would not run for it.
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        // indexOf gives -1 when no LF is left, and an LF at 0 has no byte before it; either would
        // make the next index negative. The return this causes leaves only this helper, not the
        // calling test.
        ASSERT_GE(lf, 1) << "unterminated last line";
        EXPECT_EQ(bytes[lf - 1], '\r') << "bare LF at " << lf;
        // The length excludes CR LF. For "Hi\r\n" at start 0, lf is 3, the length is 2 and the
        // next line starts at 4.
        EXPECT_LE(lf - 1 - start, 998) << "line too long at " << start;
        const QByteArray line = bytes.mid(start, lf - 1 - start);
        EXPECT_FALSE(line.contains('\r')) << "bare CR in: " << line.toStdString();
        start = lf + 1;
    }
}

// The parts of a message, as a table: which bodies, whether the HTML refers to the image, and
// whether a file goes along that the HTML does not show.
struct StructureCase
{
    bool text;
    bool html;
    // Has an effect only together with html, which is where the cid: link is written.
    bool imageReferenced;
    bool image;
    bool pdf;
    // The expected nesting: a media type, followed in parentheses by its children in order.
    const char* shape;
};

// Names a row by its parts, so the row with everything set prints as TextHtmlInlineImagePdf. It
// must stay in the namespace of StructureCase for GoogleTest to find it.
void PrintTo(const StructureCase& c, std::ostream* os)
{
    *os << (c.text ? "Text" : "") << (c.html ? "Html" : "")
        << (c.image ? (c.imageReferenced ? "InlineImage" : "Image") : "") << (c.pdf ? "Pdf" : "")
        << (!c.text && !c.html && !c.image && !c.pdf ? "Nothing" : "");
}

class MessageStructureTest : public ::testing::TestWithParam<StructureCase>
{
protected:
    // GoogleTest makes a new fixture object for each row, so rows do not share this member.
    Scratch scratch;
};

TEST_P(MessageStructureTest, NestsBodiesInlineImagesAndAttachments)
{
    const StructureCase& c = GetParam();
    const QByteArray imageBytes = binaryBytes(3000, 1);
    // Another seed than the image gets, so mixing up the two attachments would fail the content
    // checks.
    const QByteArray pdfBytes = binaryBytes(5000, 2);
    const QString imagePath = scratch.write(QStringLiteral("logo.png"), imageBytes);
    const QString pdfPath = scratch.write(QStringLiteral("terms.pdf"), pdfBytes);

    MessageBuilder builder;
    builder.addRecipient(QStringLiteral("to@example.com"), QString(), MessageBuilder::RecipientKind::To);
    QString imageId;
    // The image has to be added before the HTML is set, because the link needs the identifier that
    // addAttachment returns. Adding it before the PDF also fixes the order of the two in the
    // expected shapes.
    if (c.image) {
        imageId = builder.addAttachment(imagePath).value();
    }
    if (c.pdf) {
        builder.addAttachment(pdfPath).value();
    }
    if (c.text) {
        builder.setTextBody(QStringLiteral("Plain text\r\nsecond line\r\n"));
    }
    if (c.html) {
        // A plain file name in src does not count as a reference, even though it equals the name
        // of the attached file; the image then stays an ordinary attachment.
        const QString src = c.imageReferenced ? QStringLiteral("cid:") + imageId : QStringLiteral("logo.png");
        builder.setHtmlBody(QStringLiteral("<p>Hello</p><img src=\"%1\">").arg(src));
    }
    const ParsedMessage message = build(builder);
    EXPECT_EQ(message.body().shape(), QString::fromLatin1(c.shape));

    if (c.text) {
        ASSERT_NE(message.find("text/plain"), nullptr);
        EXPECT_EQ(message.find("text/plain")->text(), QStringLiteral("Plain text\r\nsecond line\r\n"));
    }
    if (c.image) {
        const ParsedPart* image = message.find("image/png");
        ASSERT_NE(image, nullptr);
        // Compares the decoded content, so the base64 step must give back every byte.
        EXPECT_EQ(image->content, imageBytes);
        EXPECT_EQ(image->fileName, QStringLiteral("logo.png"));
        EXPECT_EQ(image->transferEncoding, "base64");
        // Being referenced turns an attachment into an inline part; an image nobody links to is
        // expected as an attachment below.
        if (c.html && c.imageReferenced) {
            // The HTML's cid: link finds its part.
            EXPECT_EQ(image->contentId, imageId);
            EXPECT_EQ(image->disposition, "inline");
            EXPECT_TRUE(message.find("text/html")->text().contains(QStringLiteral("cid:") + image->contentId));
        } else {
            EXPECT_EQ(image->disposition, "attachment");
        }
    }
    if (c.pdf) {
        const ParsedPart* pdf = message.find("application/pdf");
        ASSERT_NE(pdf, nullptr);
        EXPECT_EQ(pdf->content, pdfBytes);
        EXPECT_EQ(pdf->disposition, "attachment");
        EXPECT_EQ(pdf->fileName, QStringLiteral("terms.pdf"));
    }
}

// A container appears only when it has at least two things to hold: one body stands alone, two
// bodies make an alternative, HTML with its linked image makes a related part, and other files
// make a mixed one around the rest. With everything present they nest in that order from the
// inside out. The row with no parts still yields an empty text/plain body.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MessageStructureTest,
    ::testing::Values(
        StructureCase {true, false, false, false, false, "text/plain"},
        StructureCase {false, true, false, false, false, "text/html"},
        StructureCase {false, false, false, false, false, "text/plain"},
        StructureCase {true, true, false, false, false, "multipart/alternative(text/plain,text/html)"},
        StructureCase {false, true, true, true, false, "multipart/related(text/html,image/png)"},
        StructureCase {true, true, true, true, false,
                       "multipart/alternative(text/plain,multipart/related(text/html,image/png))"},
        StructureCase {true, true, true, true, true,
                       "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),"
                       "application/pdf)"},
        StructureCase {true, false, false, true, false, "multipart/mixed(text/plain,image/png)"},
        StructureCase {false, true, false, true, true, "multipart/mixed(text/html,image/png,application/pdf)"},
        StructureCase {true, true, false, false, true,
                       "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf)"}));

TEST(MessageBuilderTest, RelatedPartIsTypedAsHtml)
{
    Scratch scratch;
    MessageBuilder builder;
    const QString id = builder.addAttachment(scratch.write(QStringLiteral("a.gif"), "GIF89a")).value();
    builder.setHtmlBody(QStringLiteral("<img src=\"cid:%1\">").arg(id));
    const ParsedMessage message = build(builder);
    EXPECT_EQ(message.body().mediaType, "multipart/related");
    // The type parameter of multipart/related names the media type of its root part, here the HTML
    // and not the image.
    EXPECT_EQ(message.body().typeParameter, "text/html");
}

TEST(MessageBuilderTest, WritesTheHeadersOfTheMessage)
{
    MessageBuilder builder;
    builder.setAuthor(QStringLiteral("sender@example.org"));
    builder.addRecipient(QStringLiteral("jane@example.com"), QStringLiteral("Jane Doe"),
                         MessageBuilder::RecipientKind::To);
    builder.addRecipient(QStringLiteral("copy@example.com"), QStringLiteral("copy@example.com"),
                         MessageBuilder::RecipientKind::Cc);
    builder.addRecipient(QStringLiteral("hidden@example.com"), QString(), MessageBuilder::RecipientKind::Bcc);
    builder.setSubject(QStringLiteral("Quarterly news"));
    ASSERT_TRUE(builder.addHeader(QStringLiteral("X-Mailer"), QStringLiteral("Brevanto")));
    builder.setTextBody(QStringLiteral("Hi"));

    const auto built = builder.build(kDate);
    ASSERT_TRUE(built);
    expectWireFormat(built->bytes);
    EXPECT_EQ(built->envelopeFrom, QStringLiteral("sender@example.org"));
    // The envelope lists To, Cc and Bcc recipients alike, in the order they were added. It is the
    // one place where the Bcc recipient appears.
    EXPECT_EQ(built->envelopeTo,
              (QStringList {QStringLiteral("jane@example.com"), QStringLiteral("copy@example.com"),
                            QStringLiteral("hidden@example.com")}));
    const ParsedMessage message = *ParsedMessage::parse(built->bytes);
    EXPECT_EQ(message.fromAddresses(), QStringList {QStringLiteral("sender@example.org")});
    EXPECT_EQ(message.toAddresses(), QStringList {QStringLiteral("jane@example.com")});
    EXPECT_EQ(message.toNames(), QStringList {QStringLiteral("Jane Doe")});
    EXPECT_EQ(message.ccAddresses(), QStringList {QStringLiteral("copy@example.com")});
    EXPECT_EQ(message.headerCount("Bcc"), 0);
    // Stronger than the header count above: the hidden address may not turn up anywhere in the
    // bytes, not even in a body or a comment.
    EXPECT_FALSE(built->bytes.contains("hidden@example.com"));
    EXPECT_EQ(message.subject(), QStringLiteral("Quarterly news"));
    EXPECT_EQ(message.header("X-Mailer"), QStringLiteral("Brevanto"));
    EXPECT_EQ(message.header("MIME-Version"), QStringLiteral("1.0"));
    EXPECT_EQ(message.date().toSecsSinceEpoch(), kDate.toSecsSinceEpoch());
    // The header keeps the offset of the date it was given instead of converting it to UTC or
    // local time.
    EXPECT_TRUE(message.header("Date").endsWith(QStringLiteral("+0100"))) << message.header("Date").toStdString();
    EXPECT_EQ(message.messageId(), built->messageId);
    EXPECT_TRUE(message.messageId().endsWith(QStringLiteral("@example.org")));
    // Nothing the caller did not ask for.
    EXPECT_EQ(message.headerCount("X-Priority"), 0);
    EXPECT_EQ(message.headerCount("Disposition-Notification-To"), 0);
}

// A preview or an outbox file of a message is its very bytes but for the Date and the Message-ID:
// the boundaries and content identifiers come from the message, not from chance, and a builder
// that has built other messages before numbers its parts as a new one does.
TEST(MessageBuilderTest, BuildsTheSameMessageAsTheSameBytes)
{
    Scratch scratch;
    const QString image = scratch.write(QStringLiteral("logo.png"), binaryBytes(2000, 1));
    const QString report = scratch.write(QStringLiteral("report.pdf"), binaryBytes(5000, 2));
    // Puts the same recipient, author, subject and files into whichever builder it gets, so only
    // the text can make two messages differ. The image goes first because the HTML needs its
    // identifier.
    const auto fill = [&](MessageBuilder& b, const QString& text) {
        b.addRecipient(QStringLiteral("ann@example.com"), QString(), MessageBuilder::RecipientKind::To);
        b.setAuthor(QStringLiteral("news@example.org"));
        b.setSubject(QStringLiteral("News"));
        const QString cid = b.addAttachment(image).value_or(QString());
        EXPECT_TRUE(b.addAttachment(report).has_value());
        b.setTextBody(text);
        b.setHtmlBody(QStringLiteral("<p>%1</p><img src=\"cid:%2\">").arg(text, cid));
    };
    const auto withoutDateAndId = [](const QByteArray& bytes) {
        QList<QByteArray> lines = bytes.split('\n');
        // The comparison is case-sensitive and relies on the spelling Message-Id that the builder
        // writes.
        lines.removeIf([](const QByteArray& l) { return l.startsWith("Date:") || l.startsWith("Message-Id:"); });
        return lines.join('\n');
    };

    MessageBuilder used;
    fill(used, QStringLiteral("An earlier message"));
    ASSERT_TRUE(used.build(kDate).has_value());
    // Without this the second fill would add to the first, and the recipient and both files would
    // be there twice.
    used.clear();
    fill(used, QStringLiteral("Hello"));
    MessageBuilder fresh;
    fill(fresh, QStringLiteral("Hello"));
    // One minute later, so that the Date lines differ for certain and the test shows that the date
    // has no influence on boundaries or content identifiers.
    const QDateTime later = kDate.addSecs(60);
    const Result<BuiltMessage> a = used.build(kDate);
    const Result<BuiltMessage> b = fresh.build(later);
    ASSERT_TRUE(a && b);
    // Makes sure there was something to strip; otherwise the next comparison would prove nothing
    // about the Date and the Message-ID.
    EXPECT_NE(a->bytes, b->bytes);
    EXPECT_EQ(withoutDateAndId(a->bytes), withoutDateAndId(b->bytes));
    EXPECT_NE(a->messageId, b->messageId);
    // Builds the same builder again after it has already produced a message: building does not use
    // up its parts.
    EXPECT_EQ(build(fresh).body().shape(),
              QStringLiteral("multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),"
                             "application/pdf)"));

    // Another text, other boundaries.
    MessageBuilder other;
    fill(other, QStringLiteral("Good-bye"));
    // The first match in the bytes is the boundary of the outermost container, as the message
    // headers come before the nested parts.
    const QRegularExpression boundary(QStringLiteral("boundary=\"([^\"]+)\""));
    const QString ours = boundary.match(QString::fromLatin1(b->bytes)).captured(1);
    const QString theirs = boundary.match(QString::fromLatin1(other.build(kDate)->bytes)).captured(1);
    // A failed match gives an empty string, which would differ from the other boundary and let the
    // next check pass for no good reason.
    EXPECT_FALSE(ours.isEmpty());
    EXPECT_NE(ours, theirs);
}

TEST(MessageBuilderTest, GivesEveryMessageItsOwnMessageId)
{
    MessageBuilder builder;
    builder.setTextBody(QStringLiteral("x"));
    // The set drops duplicates, so it reaches 50 only if no two identifiers are equal. Builder,
    // content and date stay the same throughout, so none of these can be the sole source of the
    // identifier.
    QSet<QString> ids;
    for (int i = 0; i < 50; ++i) {
        ids.insert(builder.build(kDate)->messageId);
    }
    EXPECT_EQ(ids.size(), 50);
}

TEST(MessageBuilderTest, WithoutSenderMakesUpNoFromAndUsesTheNullSender)
{
    MessageBuilder builder;
    builder.addRecipient(QStringLiteral("jane@example.com"), QString(), MessageBuilder::RecipientKind::To);
    // Asks for a receipt although no author is set, to show that the request is then dropped
    // without failing the build.
    builder.setReturnReceipt(true);
    builder.setTextBody(QStringLiteral("x"));
    const auto built = builder.build(kDate);
    ASSERT_TRUE(built);
    // An empty envelope sender corresponds to the null reverse path of SMTP, MAIL FROM:<>.
    EXPECT_TRUE(built->envelopeFrom.isEmpty());
    const ParsedMessage message = *ParsedMessage::parse(built->bytes);
    EXPECT_EQ(message.headerCount("From"), 0);
    EXPECT_EQ(message.headerCount("Sender"), 0);
    EXPECT_EQ(message.headerCount("Disposition-Notification-To"), 0); // nobody to send it to
}

TEST(MessageBuilderTest, EachSenderStandsInForTheOther)
{
    MessageBuilder author;
    author.setAuthor(QStringLiteral("a@example.com"));
    // Neither a recipient nor a body is set; build succeeds without them.
    EXPECT_EQ(author.build(kDate)->envelopeFrom, QStringLiteral("a@example.com"));

    MessageBuilder envelope;
    envelope.setEnvelopeSender(QStringLiteral("bounce@example.com"));
    const auto built = envelope.build(kDate);
    EXPECT_EQ(built->envelopeFrom, QStringLiteral("bounce@example.com"));
    EXPECT_EQ(ParsedMessage::parse(built->bytes)->fromAddresses(), QStringList {QStringLiteral("bounce@example.com")});

    MessageBuilder both;
    both.setAuthor(QStringLiteral("a@example.com"));
    both.setEnvelopeSender(QStringLiteral("bounce@example.com"));
    const auto twice = both.build(kDate);
    // With both set, neither replaces the other: the envelope takes the bounce address and the
    // From header keeps the author.
    EXPECT_EQ(twice->envelopeFrom, QStringLiteral("bounce@example.com"));
    EXPECT_EQ(ParsedMessage::parse(twice->bytes)->fromAddresses(), QStringList {QStringLiteral("a@example.com")});
}

struct PriorityCase
{
    int priority;
    const char* xPriority; // nullptr: no priority headers
    // Read only when xPriority is set.
    const char* importance;
};

void PrintTo(const PriorityCase& c, std::ostream* os)
{
    *os << "priority " << c.priority;
}

class PriorityTest : public ::testing::TestWithParam<PriorityCase>
{
};

TEST_P(PriorityTest, MarksThePriority)
{
    const PriorityCase& c = GetParam();
    MessageBuilder builder;
    builder.setPriority(c.priority);
    builder.setTextBody(QStringLiteral("x"));
    const ParsedMessage message = build(builder);
    // A null xPriority means that both headers must be missing, and the comparisons below would
    // have nothing to compare with.
    if (!c.xPriority) {
        EXPECT_EQ(message.headerCount("X-Priority"), 0);
        EXPECT_EQ(message.headerCount("Importance"), 0);
        return;
    }
    EXPECT_EQ(message.headerCount("X-Priority"), 1);
    EXPECT_EQ(message.header("X-Priority"), QString::fromLatin1(c.xPriority));
    EXPECT_EQ(message.header("Importance"), QString::fromLatin1(c.importance));
}

// Setting 3 writes the headers although it means normal; a builder on which no priority was set
// writes none. 0 and 9 are accepted by the setter but leave no header.
INSTANTIATE_TEST_SUITE_P(Priorities, PriorityTest,
                         ::testing::Values(PriorityCase {2, "2 (High)", "high"},
                                           PriorityCase {3, "3 (Normal)", "normal"}, PriorityCase {4, "4 (Low)", "low"},
                                           PriorityCase {0, nullptr, nullptr}, PriorityCase {9, nullptr, nullptr}));

TEST(MessageBuilderTest, ReceiptGoesToTheAuthor)
{
    MessageBuilder builder;
    builder.setAuthor(QStringLiteral("sender@example.org"));
    builder.setEnvelopeSender(QStringLiteral("bounces@example.org"));
    builder.setReturnReceipt(true);
    builder.setTextBody(QStringLiteral("x"));
    // The two senders differ on purpose: the receipt must go to the author and not to the address
    // that collects bounces.
    EXPECT_EQ(build(builder).header("Disposition-Notification-To"), QStringLiteral("sender@example.org"));
}

TEST(MessageBuilderTest, EncodesNonAsciiTextInUtf8)
{
    Scratch scratch;
    const QString subject = QStringLiteral("Grüße aus Köln – 東京 🎉");
    // The comma, the quotes and the angle brackets have a meaning of their own in an address
    // header. Left bare, they could split this one name into several recipients.
    const QString name = QStringLiteral("Zoë Ångström, \"the\" <boss>");
    // The percent sign and the apostrophe are delimiters in the extended filename syntax, so both
    // must be escaped themselves. The literal %20 has to come back as those three characters and
    // not as a blank.
    const QString fileName = QStringLiteral("Prüfbericht für Jörg – 東京 %20 'quoted'.pdf");
    const QString text = QStringLiteral("Liebe Zoë,\r\nschöne Grüße.\r\n東京");
    const QString html = QStringLiteral("<p>Liebe Zoë — ça va?</p>");

    MessageBuilder builder;
    builder.addRecipient(QStringLiteral("zoe@example.com"), name, MessageBuilder::RecipientKind::To);
    builder.setSubject(subject);
    const QByteArray fileBytes = binaryBytes(700, 3);
    builder.addAttachment(scratch.write(fileName, fileBytes)).value();
    builder.setTextBody(text);
    builder.setHtmlBody(html);
    const auto built = builder.build(kDate);
    ASSERT_TRUE(built);
    expectWireFormat(built->bytes);

    // Nothing but 7-bit bytes on the wire, and the header words say UTF-8.
    for (const char c : built->bytes) {
        // The cast matters where char is signed: the byte 0xC3 would be -61 there and pass as less
        // than 0x80.
        ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    }
    const QByteArray headers = ParsedMessage::parse(built->bytes)->rawHeaderBlock();
    EXPECT_TRUE(headers.contains("=?UTF-8?")) << headers.toStdString();
    EXPECT_FALSE(built->bytes.contains("iso-8859")) << "names must be encoded in UTF-8";
    // A long name may be split into numbered pieces, which begin with filename*0*=, or stand in
    // one piece as filename*=. Either form is accepted.
    EXPECT_TRUE(built->bytes.contains("filename*0*=UTF-8''") || built->bytes.contains("filename*=UTF-8''"))
        << built->bytes.toStdString();

    const ParsedMessage message = *ParsedMessage::parse(built->bytes);
    EXPECT_EQ(message.subject(), subject);
    EXPECT_EQ(message.toNames(), QStringList {name});
    EXPECT_EQ(message.toAddresses(), QStringList {QStringLiteral("zoe@example.com")});
    const ParsedPart* plain = message.find("text/plain");
    // find returns a null pointer when no part has the type, so this has to stop the test before
    // plain is used.
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->charset, "utf-8");
    EXPECT_EQ(plain->text(), text);
    EXPECT_EQ(message.find("text/html")->text(), html);
    const ParsedPart* file = message.find("application/pdf");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fileName, fileName);
    EXPECT_EQ(file->content, fileBytes);
}

TEST(MessageBuilderTest, KeepsBodyLinesOfAnyLengthIntact)
{
    QString longLine;
    for (int i = 0; i < 5000; ++i) {
        // Cycles through a to z for 5000 characters without a break, about five times what one
        // line may hold, so the body cannot travel as it is.
        longLine += QChar(u'a' + i % 26);
    }
    // These lines are easily altered on the way: a lone dot ends the data in SMTP, a leading "From
    // " is often quoted by mailboxes, and trailing blanks get stripped. The last line has no CR
    // LF, and none may be added.
    const QString text = longLine
        + QStringLiteral("\r\n.\r\n..leading dots\r\nFrom the start\r\ntrailing blanks   \r\n") + QStringLiteral("\tx");
    // Adds a non-ASCII character to the overlong line, so the HTML needs encoding for two reasons
    // at once.
    const QString html = QStringLiteral("<p>") + longLine + QStringLiteral("é</p>");
    MessageBuilder builder;
    builder.setTextBody(text);
    builder.setHtmlBody(html);
    const auto built = builder.build(kDate);
    ASSERT_TRUE(built);
    expectWireFormat(built->bytes);
    const ParsedMessage message = *ParsedMessage::parse(built->bytes);
    EXPECT_EQ(message.find("text/plain")->text(), text);
    EXPECT_EQ(message.find("text/html")->text(), html);
}

TEST(MessageBuilderTest, PlainAsciiTextTravelsUnencoded)
{
    MessageBuilder builder;
    builder.setTextBody(QStringLiteral("Hello\r\nWorld"));
    const auto built = builder.build(kDate);
    // The blank line ends the headers, so this match shows that the body follows at once and in
    // its original form.
    EXPECT_TRUE(built->bytes.contains("\r\n\r\nHello\r\nWorld")) << built->bytes.toStdString();
    EXPECT_EQ(ParsedMessage::parse(built->bytes)->body().transferEncoding, "7bit");
}

// No header may carry a line break, whatever the subject, a name or a header value holds: a
// merge value can never add a header or a recipient.
TEST(MessageBuilderTest, LineBreaksInHeaderValuesBecomeBlanks)
{
    MessageBuilder builder;
    builder.addRecipient(QStringLiteral("jane@example.com"), QStringLiteral("Jane\r\nBcc: spy@example.net"),
                         MessageBuilder::RecipientKind::To);
    // Tries the three forms of line break: CR LF, a lone LF and a lone CR.
    builder.setSubject(QStringLiteral("Hello\r\nBcc: spy@example.net\nX-Injected: 1\rZ"));
    ASSERT_TRUE(builder.addHeader(QStringLiteral("X-Campaign"), QStringLiteral("spring\r\nX-Injected: 2")));
    builder.setTextBody(QStringLiteral("x"));
    const auto built = builder.build(kDate);
    ASSERT_TRUE(built);
    expectWireFormat(built->bytes);
    EXPECT_EQ(built->envelopeTo, QStringList {QStringLiteral("jane@example.com")});

    const ParsedMessage message = *ParsedMessage::parse(built->bytes);
    EXPECT_EQ(message.headerCount("Bcc"), 0);
    EXPECT_EQ(message.headerCount("X-Injected"), 0);
    // One blank stands for each control character, so CR LF leaves two blanks and a lone LF or CR
    // leaves one. The text meant as a header stays in the subject as plain words.
    EXPECT_EQ(message.subject(), QStringLiteral("Hello  Bcc: spy@example.net X-Injected: 1 Z"));
    EXPECT_EQ(message.header("X-Campaign"), QStringLiteral("spring  X-Injected: 2"));
    EXPECT_EQ(message.toAddresses(), QStringList {QStringLiteral("jane@example.com")});
    EXPECT_EQ(message.toNames(), QStringList {QStringLiteral("Jane  Bcc: spy@example.net")});
    // Every header line of the block is a header of our own or a folded continuation.
    const QStringList expected {QStringLiteral("Date"),         QStringLiteral("To"),
                                QStringLiteral("Subject"),      QStringLiteral("Message-Id"),
                                QStringLiteral("X-Campaign"),   QStringLiteral("MIME-Version"),
                                QStringLiteral("Content-Type"), QStringLiteral("Content-Transfer-Encoding")};
    // Splitting at LF leaves the CR at the end of each line, which trimmed() removes for the test
    // for an empty line. Lines that start with a blank or a tab continue the header above and
    // carry no name.
    for (const QByteArray& line : message.rawHeaderBlock().split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith(' ') || line.startsWith('\t')) {
            continue;
        }
        // An injected header would start in the first column, and its name would not be in the
        // expected list.
        const QString name = QString::fromLatin1(line.left(line.indexOf(':')));
        EXPECT_TRUE(expected.contains(name, Qt::CaseInsensitive)) << line.toStdString();
    }
}

TEST(MessageBuilderTest, RefusesAddressesThatAreNotOneMailbox)
{
    // Three ways to smuggle in a second recipient: a further header line, a list in one field, and
    // a closing bracket followed by an SMTP command.
    const QStringList bad {QStringLiteral("jane@example.com\r\nBcc: spy@example.net"),
                           QStringLiteral("jane@example.com, spy@example.net"),
                           QStringLiteral("jane@example.com>\r\nRCPT TO:<spy@example.net")};
    for (const QString& address : bad) {
        MessageBuilder asRecipient;
        asRecipient.addRecipient(address, address, MessageBuilder::RecipientKind::To);
        // addRecipient reports nothing here; the bad address comes to light when the message is
        // built.
        const auto recipient = asRecipient.build(kDate);
        ASSERT_FALSE(recipient.has_value());
        EXPECT_TRUE(recipient.error().description.contains(QStringLiteral("address")));

        MessageBuilder asSender;
        // The recipient is valid, so the failure can only come from the author.
        asSender.addRecipient(QStringLiteral("jane@example.com"), QString(), MessageBuilder::RecipientKind::To);
        asSender.setAuthor(address);
        EXPECT_FALSE(asSender.build(kDate).has_value());
        MessageBuilder asEnvelope;
        asEnvelope.setEnvelopeSender(address);
        EXPECT_FALSE(asEnvelope.build(kDate).has_value());
    }
}

TEST(MessageBuilderTest, RefusesHeaderNamesThatAreNotFieldNames)
{
    MessageBuilder builder;
    // Unlike a bad address, a bad header name is refused at once by the call. Blank, colon, line
    // break and an empty name are tried in turn, and the same builder still takes a good name
    // afterwards.
    EXPECT_FALSE(builder.addHeader(QStringLiteral("X-Bad Name"), QStringLiteral("v")));
    EXPECT_FALSE(builder.addHeader(QStringLiteral("X-Bad:Name"), QStringLiteral("v")));
    EXPECT_FALSE(builder.addHeader(QStringLiteral("X-Bad\r\nBcc"), QStringLiteral("v")));
    EXPECT_FALSE(builder.addHeader(QString(), QStringLiteral("v")));
    EXPECT_TRUE(builder.addHeader(QStringLiteral("X-Good"), QStringLiteral("v")));
}

TEST(MessageBuilderTest, MissingFileOrFolderFails)
{
    Scratch scratch;
    MessageBuilder builder;
    const auto missing = builder.addAttachment(scratch.file(QStringLiteral("nothing.pdf")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().number, ErrorNumber::FileNotFound);
    EXPECT_TRUE(missing.error().description.contains(QStringLiteral("nothing.pdf")));

    // The path exists but is a folder, and it gives the same error number as a missing file.
    const auto folder = builder.addAttachment(scratch.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().number, ErrorNumber::FileNotFound);
}

TEST(MessageBuilderTest, UnreadableFileFails)
{
    Scratch scratch;
    MessageBuilder builder;
    const QString locked = scratch.write(QStringLiteral("locked.pdf"), "secret");
    // An empty set of permissions takes away every right, including that of the owner to read.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    // A superuser can open the file all the same, and then the case cannot be set up. The
    // temporary QFile closes again at the end of the condition.
    if (QFile(locked).open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "running with rights that read any file";
    }
    const auto unreadable = builder.addAttachment(locked);
    ASSERT_FALSE(unreadable);
    // The number is the one a missing file gives, so callers cannot tell the two apart by it.
    EXPECT_EQ(unreadable.error().number, ErrorNumber::FileNotFound);
}

TEST(MessageBuilderTest, ClearForgetsTheWholeMessage)
{
    Scratch scratch;
    MessageBuilder builder;
    builder.setAuthor(QStringLiteral("a@example.com"));
    builder.addRecipient(QStringLiteral("b@example.com"), QString(), MessageBuilder::RecipientKind::To);
    builder.setSubject(QStringLiteral("S"));
    ASSERT_TRUE(builder.addHeader(QStringLiteral("X-Mailer"), QStringLiteral("Brevanto")));
    builder.addAttachment(scratch.write(QStringLiteral("f.txt"), "file")).value();
    builder.setPriority(2);
    builder.setReturnReceipt(true);
    builder.setTextBody(QStringLiteral("T"));
    builder.setHtmlBody(QStringLiteral("<b>H</b>"));
    // Everything set above has to be gone after this: a builder used again for the next message
    // may not carry over a recipient, a file or a header.
    builder.clear();

    const auto built = builder.build(kDate);
    // An emptied builder still builds, which gives a message with an empty text body.
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->envelopeFrom.isEmpty());
    EXPECT_TRUE(built->envelopeTo.isEmpty());
    const ParsedMessage message = *ParsedMessage::parse(built->bytes);
    for (const char* name : {"From", "To", "Subject", "X-Mailer", "X-Priority", "Disposition-Notification-To"}) {
        EXPECT_EQ(message.headerCount(name), 0) << name;
    }
    EXPECT_EQ(message.body().shape(), QStringLiteral("text/plain"));
    EXPECT_TRUE(message.body().content.isEmpty());
}

TEST(MessageBuilderTest, RereadsAFileOnlyWhenItChanged)
{
    Scratch scratch;
    auto cache = std::make_shared<AttachmentCache>();
    const QString path = scratch.write(QStringLiteral("price list.csv"), "first version");
    const auto first = cache->load(path);
    const auto again = cache->load(path);
    ASSERT_TRUE(first && again);
    // Compares addresses, not contents: both results must point to the same object in memory.
    EXPECT_EQ(first->get(), again->get()) << "the same unchanged file is read once";

    // A new version of the file (other size, later time) is read again.
    QThread::msleep(20);
    scratch.write(QStringLiteral("price list.csv"), "second, longer version");
    const auto changed = cache->load(path);
    ASSERT_TRUE(changed);
    // first still holds the old content here, so its memory cannot have been given to the new one
    // and different addresses do mean a new load.
    EXPECT_NE(first->get(), changed->get());

    // The builder shares the cache that already knows this path, and it must attach the second
    // version of the file.
    MessageBuilder builder(cache);
    builder.addAttachment(path).value();
    builder.setTextBody(QStringLiteral("x"));
    EXPECT_EQ(build(builder).find("text/csv")->content, QByteArray("second, longer version"));
}

} // namespace

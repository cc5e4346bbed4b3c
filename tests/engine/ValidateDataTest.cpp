/*
 * Checks which missing items are found before a send and how they are shown. The table cases start
 * from a complete project and a server name, let one function alter them, and compare the whole
 * text of missingItems with the expected lines, so order and repeats count too. The
 * ValidateDataBox tests call ValidateData itself, with a scripted prompter in place of a real box
 * and the error log in a scratch folder. They cover its return value, the box it shows, and the
 * case where a file test fails and the send goes ahead. Helpers create a FIFO and a socket name,
 * to show that an existing path is not enough for an attachment.
 */
#include "engine/ValidateData.h"

#include "logs/ErrorLog.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A project with nothing missing for a send from an Excel sheet: each case then breaks one thing.
MailingProject completeProject(const Scratch& s)
{
    MailingProject p;
    p.source.sourceType = SourceType::Excel;
    // SetUp creates no list.xls, yet the CompleteProject case expects no line: the source file
    // only has to be named, not to exist.
    p.source.excelFile = s.file(QStringLiteral("list.xls"));
    p.source.excelSheet = QStringLiteral("Contacts");
    p.fieldMap[Role::To] = QStringLiteral("Email");
    p.message.subject = QStringLiteral("News for ~FIRSTNAME~");
    p.message.messageFormat = MessageFormat::MultiPart;
    p.message.textBody = QStringLiteral("Hello");
    // The body holds the full path of logo.png, the same text as the inline image entry below.
    // Without it the image would be listed as not in the body.
    p.message.htmlBody = QStringLiteral("<img src=\"") + s.file(QStringLiteral("logo.png")) + QStringLiteral("\">");
    p.message.attachments = QStringList {s.file(QStringLiteral("a.pdf")), s.file(QStringLiteral("b.pdf"))};
    p.message.inlineImages = QStringList {s.file(QStringLiteral("logo.png"))};
    return p;
}

// Default settings have no server, which would add "- SMTP Server" to the list in each case
// without an outbox.
AppSettings withServer()
{
    AppSettings settings;
    settings.smtpServer = QStringLiteral("mail.example.com");
    return settings;
}

// A FIFO at `path`: reading it would wait for a writer.
QString makeFifo(const QString& path)
{
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

// A listening socket's name at `path`; the socket itself is closed, its name stays.
QString makeSocket(const QString& path)
{
    // Zeroed first because the copy below brings no terminating nul; the byte after the path is
    // already 0.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    EXPECT_LT(size_t(native.size()), sizeof(address.sun_path));
    std::copy(native.begin(), native.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind alone creates the entry in the file system, so neither listen nor a connection is
    // needed, and closing the descriptor does not remove it.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    return path;
}

// One row of the table: a change to an otherwise complete project and the lines it must lead to.
// An empty list means nothing is missing.
struct Case
{
    // Also becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    // True checks as for a mailing, with the data source and the Email Address field; false checks
    // as for a test send, without them.
    bool sourceChecks;
    // Gets the scratch folder as well, so a case can name or create files in it. It runs after
    // SetUp, when the four files already exist.
    std::function<void(MailingProject&, AppSettings&, const Scratch&)> change;
    std::vector<const char*> expected; // the lines, without their CR LF
};

// GoogleTest finds this by argument type, so it must stay in the same namespace as Case. Failures
// then show the case's name rather than the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class ValidateDataCases : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        // The first three are the files completeProject attaches or shows inline. chart.png exists
        // but is not mentioned in the body, for the cases that need just that.
        for (const char* name : {"a.pdf", "b.pdf", "logo.png", "chart.png"}) {
            m_scratch.write(QString::fromLatin1(name), "x");
        }
    }
    Scratch m_scratch;
};

TEST_P(ValidateDataCases, ListsTheMissingItemsInCheckOrder)
{
    const Case& c = GetParam();
    MailingProject project = completeProject(m_scratch);
    AppSettings settings = withServer();
    c.change(project, settings, m_scratch);

    // Each line gets its own CR LF, the last one too, so a list of no lines gives an empty string.
    QString expected;
    for (const char* line : c.expected) {
        expected += QString::fromUtf8(line) + QStringLiteral("\r\n");
    }
    EXPECT_EQ(missingItems(project, settings, c.sourceChecks).toStdString(), expected.toStdString());
}

// The function at the end names each test after its case, as in
// Table/ValidateDataCases.ListsTheMissingItemsInCheckOrder/TextCsv, so a single case can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, ValidateDataCases,
                         ::testing::Values(
                             Case {"CompleteProject", true, [](MailingProject&, AppSettings&, const Scratch&) {}, {}},
                             Case {"NothingSetForASend",
                                   true,
                                   [](MailingProject& p, AppSettings& s, const Scratch&) {
                                       // The SQL Server lines show that a new project has that
                                       // source type. The body is listed once, and the password is
                                       // not listed though it is empty as well.
                                       p = MailingProject();
                                       s = AppSettings();
                                   },
                                   {"- SMTP Server", "- SQL Server: Server Name", "- SQL Server: Username",
                                    "- SQL Server: Database Name", "- SQL Server: Table or Query Name",
                                    "- Field: Email Address", "- Message: Subject", "- Message: Body"}},
                             Case {"NothingSetForATestSend",
                                   false,
                                   [](MailingProject& p, AppSettings& s, const Scratch&) {
                                       // The same empty project as above, but with the source
                                       // checks off: the four SQL Server lines and the field line
                                       // go, while server, subject and body remain.
                                       p = MailingProject();
                                       s = AppSettings();
                                   },
                                   {"- SMTP Server", "- Message: Subject", "- Message: Body"}},
                             // A mailing into an outbox folder needs no server; a test send still does.
                             Case {"AnOutboxNeedsNoServer",
                                   true,
                                   [](MailingProject&, AppSettings& s, const Scratch& scratch) {
                                       s.smtpServer.clear();
                                       s.outbox = scratch.file(QStringLiteral("outbox"));
                                   },
                                   {}},
                             Case {"ATestSendNeedsAServerWithAnOutbox",
                                   false,
                                   [](MailingProject&, AppSettings& s, const Scratch& scratch) {
                                       // The same settings as in the case before; only
                                       // sourceChecks differs, and that brings the server line
                                       // back.
                                       s.smtpServer.clear();
                                       s.outbox = scratch.file(QStringLiteral("outbox"));
                                   },
                                   {"- SMTP Server"}},
                             Case {"SqlServerPasswordIsNeverTested",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       // Everything but the password is filled in, and no line may
                                       // ask for it.
                                       p.source.sourceType = SourceType::SqlServer;
                                       p.source.sqlServerName = QStringLiteral("db1");
                                       p.source.sqlUser = QStringLiteral("sa");
                                       p.source.sqlDatabase = QStringLiteral("Crm");
                                       p.source.sqlTable = QStringLiteral("Contacts");
                                   },
                                   {}},
                             Case {"AccessGroupOnly",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       // The Excel file and sheet are still set, but they do not
                                       // count for another source type: only the group of the
                                       // chosen type is tested.
                                       p.source.sourceType = SourceType::Access;
                                   },
                                   {"- Access: Database Name", "- Access: Table or Query Name"}},
                             Case {"ExcelSheetBlanks",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       // A text of blanks counts as empty. The file name is still
                                       // set, so the sheet is the only line.
                                       p.source.excelSheet = QStringLiteral("   ");
                                   },
                                   {"- Excel: Sheet Name"}},
                             Case {"TextCsv",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       p.source.sourceType = SourceType::TextCsv;
                                   },
                                   {"- Text/CSV: File Name"}},
                             Case {"Xml",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       p.source.sourceType = SourceType::Xml;
                                   },
                                   {"- XML: File Name"}},
                             Case {"SourceChecksOffIgnoreSourceAndFieldMap",
                                   false,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       // With the source checks on, these two would give "- Excel:
                                       // File Name" and "- Field: Email Address".
                                       p.source.excelFile.clear();
                                       p.fieldMap[Role::To].clear();
                                   },
                                   {}},
                             Case {"SubjectOfBlanksIsMissingButATabIsNot",
                                   true,
                                   [](MailingProject& p, AppSettings& s, const Scratch&) {
                                       // Only blanks count as nothing: three of them make the
                                       // subject missing, while the single tab passes as a server
                                       // name. Trimming all white space instead would add "- SMTP
                                       // Server".
                                       p.message.subject = QStringLiteral("   ");
                                       s.smtpServer = QStringLiteral("\t");
                                   },
                                   {"- Message: Subject"}},
                             Case {"AttachmentWithATrailingBlankIsMissing",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       // The path is tested exactly as it stands. "b.pdf " with
                                       // the blank is a different name from the existing "b.pdf",
                                       // and index 1 is listed as #2.
                                       p.message.attachments[1] += QLatin1Char(' ');
                                   },
                                   {"- Message: Attachment #2"}},
                             Case {"AFolderIsNotAFile",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch& s) {
                                       // The scratch folder exists, so a plain test for existence
                                       // would let it through.
                                       p.message.attachments[0] = s.path();
                                   },
                                   {"- Message: Attachment #1"}},
                             // Only a regular file can be attached: reading anything else could block.
                             Case {"AFifoIsNotAFile",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch& s) {
                                       // Takes the place of b.pdf, the second attachment; a.pdf
                                       // still passes, so only #2 is listed.
                                       p.message.attachments[1] = makeFifo(s.file(QStringLiteral("pipe")));
                                   },
                                   {"- Message: Attachment #2"}},
                             Case {"ADeviceIsNotAFile",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       // A device that never runs out of bytes: reading it to the
                                       // end would not finish.
                                       p.message.attachments[0] = QStringLiteral("/dev/zero");
                                   },
                                   {"- Message: Attachment #1"}},
                             Case {"ASocketIsNotAFile",
                                   true,
                                   [](MailingProject& p, AppSettings&,
                                      const Scratch&
                                          s) { p.message.attachments[0] = makeSocket(s.file(QStringLiteral("sock"))); },
                                   {"- Message: Attachment #1"}},
                             Case {"AnInlineFifoIsNotAFile",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch& s) {
                                       p.message.inlineImages[0] = makeFifo(s.file(QStringLiteral("logo.fifo")));
                                       // With its path in the body the FIFO passes the body test,
                                       // so the one line expected can only come from the file
                                       // test.
                                       p.message.htmlBody += p.message.inlineImages[0];
                                   },
                                   {"- Message: Inline Attachment #1"}},
                             Case {"InlineImageThatExistsButIsNotInTheBody",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch& s) {
                                       // The file is there, so only the body test fails; the body
                                       // still names logo.png, not this image.
                                       p.message.inlineImages = QStringList {s.file(QStringLiteral("chart.png"))};
                                   },
                                   {"- Message Inline Attachment #1 Not in Body"}},
                             Case {"InlineChecksAlternatePerItem",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch& s) {
                                       // One image for each outcome: gone.png is in the body but
                                       // not on disk, logo.png is both, chart.png is on disk but
                                       // not in the body. That gives a line for #1, none for #2
                                       // and a line for #3.
                                       p.message.inlineImages = QStringList {s.file(QStringLiteral("gone.png")),
                                                                             s.file(QStringLiteral("logo.png")),
                                                                             s.file(QStringLiteral("chart.png"))};
                                       p.message.htmlBody += s.file(QStringLiteral("gone.png"));
                                   },
                                   {"- Message: Inline Attachment #1", "- Message Inline Attachment #3 Not in Body"}},
                             Case {"MissingInlineImageNotInBodyGivesBothLines",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch& s) {
                                       // The two tests are independent, so #1 fails both and gets
                                       // two lines. logo.png moves to #2 and still passes.
                                       p.message.inlineImages.prepend(s.file(QStringLiteral("gone.png")));
                                   },
                                   {"- Message: Inline Attachment #1", "- Message Inline Attachment #1 Not in Body"}},
                             Case {"TextFormatTestsNoInlineImagesAndNoHtmlBody",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch& s) {
                                       // In a multi-part message the empty HTML body would be
                                       // listed, and gone.png twice, as missing and as not in the
                                       // body. In text format none of this is looked at.
                                       p.message.messageFormat = MessageFormat::Text;
                                       p.message.htmlBody.clear();
                                       p.message.inlineImages = QStringList {s.file(QStringLiteral("gone.png"))};
                                   },
                                   {}},
                             Case {"HtmlFormatNeedsOnlyTheHtmlBody",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       // Clearing the text body has no effect here, as the HTML
                                       // body is still filled and names the inline image.
                                       p.message.messageFormat = MessageFormat::Html;
                                       p.message.textBody.clear();
                                   },
                                   {}},
                             Case {"MultiPartWithAnEmptyHtmlBodyListsTheBodyOnce",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       // The text body is still "Hello", so one blank part is
                                       // enough for the line. The images are cleared because this
                                       // body no longer names logo.png, which would add a line of
                                       // its own.
                                       p.message.htmlBody = QStringLiteral("  ");
                                       p.message.inlineImages.clear();
                                   },
                                   {"- Message: Body"}},
                             Case {"ABodyOfLineBreaksIsNotEmpty",
                                   true,
                                   [](MailingProject& p, AppSettings&, const Scratch&) {
                                       // CR and LF are not blanks, so they count as content, like
                                       // the tab in the server name above.
                                       p.message.messageFormat = MessageFormat::Text;
                                       p.message.textBody = QStringLiteral("\r\n");
                                   },
                                   {}},
                             Case {"EverythingAtOnceInOrder",
                                   true,
                                   [](MailingProject& p, AppSettings& s, const Scratch& sc) {
                                       // Breaks one thing in each group to fix the order of the
                                       // groups: server, source, field, subject, attachments,
                                       // inline images, body. Attachments x and y are missing
                                       // around the existing a.pdf, hence #1 and #3: the numbers
                                       // are places in the list, not a count of the missing. z.png
                                       // is missing and also not in the now empty body, so it gets
                                       // two lines, and the body line comes last.
                                       s.smtpServer.clear();
                                       p.source.excelFile.clear();
                                       p.fieldMap[Role::To] = QStringLiteral(" ");
                                       p.message.subject.clear();
                                       p.message.attachments = QStringList {sc.file(QStringLiteral("x")),
                                                                            sc.file(QStringLiteral("a.pdf")),
                                                                            sc.file(QStringLiteral("y"))};
                                       p.message.inlineImages = QStringList {sc.file(QStringLiteral("z.png"))};
                                       p.message.textBody.clear();
                                   },
                                   {"- SMTP Server", "- Excel: File Name", "- Field: Email Address",
                                    "- Message: Subject", "- Message: Attachment #1", "- Message: Attachment #3",
                                    "- Message: Inline Attachment #1", "- Message Inline Attachment #1 Not in Body",
                                    "- Message: Body"}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Fixture for ValidateData as a whole: the prompter keeps the boxes that would have been shown,
// and the error log goes to a scratch folder so a test can read it or see that there is none.
class ValidateDataBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = m_scratch.makeAppFolder();
        setErrorLogFolder(m_app + QStringLiteral("Logs"));
    }
    // The folder is a global setting; resetting it keeps later tests from logging into this test's
    // scratch folder.
    void TearDown() override { setErrorLogFolder(QString()); }

    Scratch m_scratch;
    QString m_app;
    ScriptedPrompter m_prompter;
};

TEST_F(ValidateDataBox, ShowsTheListInOneInformationBoxAndRefuses)
{
    // With the source checks off and an HTML body given, only the server and the subject are left
    // to be missing.
    MailingProject project;
    project.message.messageFormat = MessageFormat::Html;
    project.message.htmlBody = QStringLiteral("<p>Hi</p>");
    EXPECT_FALSE(ValidateData(project, AppSettings(), false, m_prompter));

    const auto shown = m_prompter.shown();
    // Must stop the test when it fails, because the lines below read shown[0].
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].kind, QStringLiteral("information"));
    EXPECT_EQ(shown[0].title, QStringLiteral("Brevanto"));
    EXPECT_EQ(shown[0].text,
              QStringLiteral("Missing the following info:\r\n\r\n- SMTP Server\r\n- Message: Subject\r\n"));
}

TEST_F(ValidateDataBox, NothingMissingShowsNothing)
{
    // No data source is set at all, which is fine here because the source checks are off.
    MailingProject project;
    project.message.subject = QStringLiteral("Hi");
    project.message.textBody = QStringLiteral("Body");
    EXPECT_TRUE(ValidateData(project, withServer(), false, m_prompter));
    EXPECT_TRUE(m_prompter.shown().isEmpty());
    // The log must not even have been created.
    EXPECT_FALSE(QFile::exists(errorLogPath()));
}

// A file test that cannot tell whether the file exists ends the checks: the command goes ahead and
// the error log holds the only trace.
TEST_F(ValidateDataBox, AFileTestThatFailsIsLoggedAndLetsTheSendGoAhead)
{
    // A link that points to itself. Resolving a path through it fails with an error that is not
    // "no such file", so the test can't say whether the file exists.
    const QString loop = m_scratch.file(QStringLiteral("loop"));
    ASSERT_EQ(::symlink(QFile::encodeName(loop).constData(), QFile::encodeName(loop).constData()), 0);

    // Two ways to make the file test fail: a path through the looping link, and a name of 300
    // characters, longer than the 255 bytes that common file systems allow.
    for (const QString& bad : {loop + QStringLiteral("/a.pdf"), m_scratch.file(QString(300, QLatin1Char('n')))}) {
        // Each pass starts without a log, so the count of 1 below holds for this path alone.
        QFile::remove(errorLogPath());
        MailingProject project; // subject and body missing, and the attachment cannot be tested
        project.message.attachments = QStringList {bad};
        // True although the subject is missing: a failed file test drops the lines found so far,
        // and no box appears.
        EXPECT_TRUE(ValidateData(project, withServer(), false, m_prompter));
        EXPECT_TRUE(m_prompter.shown().isEmpty());
        // The checks stopped at the attachment: the subject line came before it, the body never.
        EXPECT_EQ(missingItems(project, withServer(), false), QStringLiteral("- Message: Subject\r\n"));

        const QString log = QString::fromUtf8(readAll(errorLogPath()));
        // The log is read after both calls, so one mention in total means that calling
        // missingItems directly added no second entry.
        EXPECT_EQ(log.count(QStringLiteral("ValidateData")), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("basMain")));
        EXPECT_TRUE(log.contains(QStringLiteral("75")));
    }
}

} // namespace

/*
 * Pins down the project format on disk: an ini file with the settings, plus side files beside it
 * for the bodies, the attachments and the inline images. Tests run in two directions, writing a
 * MailingProject and looking at the bytes, or writing raw bytes and looking at what loads.
 * loadProject takes the project the window holds as a second argument, and several tests depend on
 * which of its values survive a load and which are reset. The number table at the end reuses the
 * same fixture and feeds bad values through the same load.
 */
#include "projects/ProjectFile.h"

#include "projects/ProfileFile.h"
#include "support/Scratch.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <gtest/gtest.h>

namespace {

const QByteArray CrLf = "\r\n";

// The mailing the example project file describes, as the window would hold it.
MailingProject customersProject()
{
    // These values match the reference files Customers.brv, .txt, .htm and .att in the test data,
    // which are compared byte for byte, so a change here needs the same change there. The
    // multipart format makes a save write both bodies, and the empty list of inline images is what
    // keeps an .inl file from being written.
    MailingProject p;
    p.source.sourceType = SourceType::Excel;
    p.source.excelFile = QStringLiteral("C:\\Lists\\Customers.xls");
    p.source.excelSheet = QStringLiteral("Contacts");
    p.source.excelHasHeaders = 1;
    p.fieldMap[Role::To] = QStringLiteral("Email");
    p.fieldMap[Role::FirstName] = QStringLiteral("First");
    p.fieldMap[Role::LastName] = QStringLiteral("Last");
    p.fieldMap[Role::Other1] = QStringLiteral("City");
    p.message.messageFormat = MessageFormat::MultiPart;
    p.message.textBody
        = QStringLiteral("Dear ~FIRSTNAME~,\r\n\r\nnews from ~OTHER1~: caf\u00e9 opening.\r\n\r\nRegards\r\n");
    p.message.htmlBody = QStringLiteral(
        "<html><body>\r\n<p>Dear ~FIRSTNAME~,</p>\r\n<p>Caf\u00e9 news from ~OTHER1~.</p>\r\n</body></html>");
    p.message.delaySeconds = 5;
    p.message.subject = QStringLiteral("News for ~FIRSTNAME~");
    p.message.attachments
        = QStringList {QStringLiteral("C:\\Lists\\Price list.pdf"), QStringLiteral("C:\\Lists\\Map.png")};
    p.message.logActivity = 1;
    return p;
}

class ProjectFileTest : public ::testing::Test
{
protected:
    void SetUp() override { m_scratch.makeAppFolder(); }

    QString path(const QString& name) const { return m_scratch.file(name); }
    QByteArray bytes(const QString& name) const { return m_scratch.read(name); }
    QString write(const QString& name, const QByteArray& content) const { return m_scratch.write(name, content); }

    // Loads a file on top of current, which is an empty project unless a test passes one. A failed
    // load is reported as a test failure and an empty project is returned, so the caller's
    // comparisons still run.
    MailingProject load(const QString& name, const MailingProject& current = MailingProject()) const
    {
        const Result<MailingProject> p = loadProject(path(name), current);
        EXPECT_TRUE(p.has_value()) << (p ? std::string() : p.error().description.toStdString());
        return p.value_or(MailingProject());
    }
    void save(const QString& name, const MailingProject& p) const
    {
        const Result<void> saved = saveProject(path(name), p);
        // The streamed text is evaluated just when the check fails, so error() is not called on a
        // successful result.
        EXPECT_TRUE(saved.has_value()) << saved.error().description.toStdString();
    }

    Scratch m_scratch;
};

TEST_F(ProjectFileTest, TheExcelExampleIsWrittenByteForByteAndReadBack)
{
    save(QStringLiteral("Customers.brv"), customersProject());

    for (const char* name : {"Customers.brv", "Customers.txt", "Customers.htm", "Customers.att"}) {
        EXPECT_EQ(bytes(QString::fromLatin1(name)),
                  readAll(testDataPath(QStringLiteral("projects/") + QString::fromLatin1(name))))
            << name;
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Customers.inl"))));
    EXPECT_EQ(load(QStringLiteral("Customers.brv")), customersProject());
}

TEST_F(ProjectFileTest, SideFilesFollowTheFormatAndTheCountsAndOthersAreLeftAlone)
{
    write(QStringLiteral("Customers.inl"), "/old/image.png\r\n");
    MailingProject p = customersProject();
    save(QStringLiteral("Customers.brv"), p);
    // With no inline images the save neither empties nor deletes a list left from before. The flag
    // of 0 below is what makes a later load ignore it.
    EXPECT_EQ(bytes(QStringLiteral("Customers.inl")), QByteArray("/old/image.png\r\n"));
    EXPECT_EQ(ReadProfileString(path(QStringLiteral("Customers.brv")), QStringLiteral("MESSAGE"),
                                QStringLiteral("InlineAttachFlag")),
              QStringLiteral("0"));

    // Saved again as plain text: the HTML side file stays as it was and is not read back.
    p.message.messageFormat = MessageFormat::Text;
    p.message.htmlBody = QStringLiteral("<p>changed</p>");
    p.message.attachments.clear();
    save(QStringLiteral("Customers.brv"), p);
    // The changed HTML body is not written for a text project, and clearing the attachments does
    // not touch their list, so both files still hold the first save's bytes, which equal the
    // reference files.
    EXPECT_EQ(bytes(QStringLiteral("Customers.htm")), readAll(testDataPath(QStringLiteral("projects/Customers.htm"))));
    EXPECT_EQ(bytes(QStringLiteral("Customers.att")), readAll(testDataPath(QStringLiteral("projects/Customers.att"))));
    EXPECT_EQ(
        ReadProfileString(path(QStringLiteral("Customers.brv")), QStringLiteral("MESSAGE"), QStringLiteral("Format")),
        QStringLiteral("0"));

    const MailingProject loaded = load(QStringLiteral("Customers.brv"));
    EXPECT_EQ(loaded.message.messageFormat, MessageFormat::Text);
    EXPECT_EQ(loaded.message.textBody, p.message.textBody);
    EXPECT_TRUE(loaded.message.htmlBody.isEmpty());
    EXPECT_TRUE(loaded.message.attachments.isEmpty()); // FileAttachFlag=0, although the .att file is there
    EXPECT_TRUE(loaded.message.inlineImages.isEmpty());
}

TEST_F(ProjectFileTest, OnlyTheSelectedSourceSectionIsWrittenAndOtherSectionsStay)
{
    // The section and key are in lower case here, while the checks read them as MESSAGE and
    // Subject. Names match without regard to case, so the save has to reuse this section and keep
    // its unknown key Extra.
    write(QStringLiteral("p.brv"),
          "; kept comment\r\n[SQL_INFO]\r\nServerName=old-server\r\n[CUSTOM]\r\nKey=value\r\n"
          "[message]\r\nsubject=old\r\nExtra=1\r\n");
    MailingProject p;
    p.source.sourceType = SourceType::Xml;
    p.source.xmlFile = QStringLiteral("/data/list.xml");
    p.source.sqlServerName = QStringLiteral("not written");
    p.message.subject = QStringLiteral("New");
    save(QStringLiteral("p.brv"), p);

    const QString file = path(QStringLiteral("p.brv"));
    const QByteArray text = bytes(QStringLiteral("p.brv"));
    EXPECT_TRUE(text.startsWith("; kept comment\r\n")) << text.constData();
    EXPECT_EQ(ReadProfileString(file, QStringLiteral("SQL_INFO"), QStringLiteral("ServerName")),
              QStringLiteral("old-server"));
    EXPECT_EQ(ReadProfileString(file, QStringLiteral("CUSTOM"), QStringLiteral("Key")), QStringLiteral("value"));
    EXPECT_EQ(ReadProfileString(file, QStringLiteral("MESSAGE"), QStringLiteral("Extra")), QStringLiteral("1"));
    EXPECT_EQ(ReadProfileString(file, QStringLiteral("MESSAGE"), QStringLiteral("Subject")), QStringLiteral("New"));
    // Counts both spellings together, so a second section added beside the old one would give 2.
    EXPECT_EQ(text.count("[MESSAGE]") + text.count("[message]"), 1);
    EXPECT_FALSE(text.contains("not written"));
    EXPECT_FALSE(text.contains("EXCEL_INFO"));

    const MailingProject loaded = load(QStringLiteral("p.brv"));
    EXPECT_EQ(loaded.source.sourceType, SourceType::Xml);
    EXPECT_EQ(loaded.source.xmlFile, p.source.xmlFile);
    EXPECT_TRUE(loaded.source.sqlServerName.isEmpty()); // another type's section is not read
}

TEST_F(ProjectFileTest, ListFilesAreReadLineByLineWhateverTheCountSays)
{
    write(QStringLiteral("p.brv"), "[MESSAGE]\r\nFormat=1\r\nFileAttachFlag=3\r\nInlineAttachFlag=1\r\n");
    // One entry per line, ended by CRLF, by LF alone or by the end of the file. Outer spaces are
    // trimmed and lines left empty by that are skipped, but a tab is kept as part of the path. The
    // seven lines here give five entries although the flag says 3.
    write(QStringLiteral("p.att"),
          "  /a/one.pdf  \r\n\r\n   \r\n/a/two.pdf\r\n/a/three.pdf\n/a/four.pdf\r\n\t/a/five.pdf");
    write(QStringLiteral("p.inl"), "\r\n /img/a b.png \r\n");
    const MailingProject loaded = load(QStringLiteral("p.brv"));
    EXPECT_EQ(loaded.message.attachments,
              (QStringList {QStringLiteral("/a/one.pdf"), QStringLiteral("/a/two.pdf"), QStringLiteral("/a/three.pdf"),
                            QStringLiteral("/a/four.pdf"), QStringLiteral("\t/a/five.pdf")}));
    EXPECT_EQ(loaded.message.inlineImages, QStringList {QStringLiteral("/img/a b.png")});

    // A count of 0 reads nothing, even with the side file there.
    write(QStringLiteral("p.brv"), "[MESSAGE]\r\nFormat=1\r\nFileAttachFlag=0\r\n");
    EXPECT_TRUE(load(QStringLiteral("p.brv")).message.attachments.isEmpty());
}

TEST_F(ProjectFileTest, BodiesComeBackExactlyAndAnEmptySideFileLeavesTheBody)
{
    MailingProject p;
    p.message.messageFormat = MessageFormat::MultiPart;
    // Blank lines at both ends, trailing spaces and a tab are part of the body and must not be
    // trimmed as the list files are.
    p.message.textBody = QStringLiteral("\r\n  line one\r\n\r\n\tline three  \r\n\r\n");
    p.message.htmlBody = QStringLiteral("<p>\u00c5ngstr\u00f6m \u20ac \U0001F600</p>");
    save(QStringLiteral("b.brv"), p);
    // The side file is the plain UTF-8 of the body, with no byte-order mark in front and no change
    // of line ends.
    EXPECT_EQ(bytes(QStringLiteral("b.txt")), p.message.textBody.toUtf8());
    EXPECT_EQ(load(QStringLiteral("b.brv")), p);

    // A zero-byte side file and a missing one leave what the window held.
    write(QStringLiteral("b.txt"), QByteArray());
    QFile::remove(path(QStringLiteral("b.htm")));
    // The project file still has the multipart format of the first save, so load looks for both
    // bodies and falls back to these values for each.
    MailingProject current;
    current.message.textBody = QStringLiteral("kept text");
    current.message.htmlBody = QStringLiteral("kept html");
    const MailingProject loaded = load(QStringLiteral("b.brv"), current);
    EXPECT_EQ(loaded.message.textBody, QStringLiteral("kept text"));
    EXPECT_EQ(loaded.message.htmlBody, QStringLiteral("kept html"));
}

TEST_F(ProjectFileTest, SideFilesMadeOnWindowsAreRead)
{
    write(QStringLiteral("w.brv"), "[MESSAGE]\r\nFormat=2\r\nFileAttachFlag=1\r\n");
    // The literal is split after \xdf because a hex escape takes in all the hex digits that
    // follow, and the next letter, e, is one of them.
    write(QStringLiteral("w.txt"),
          "Gr\xfc\xdf"
          "e \x80 \x93quoted\x94\r\n"); // Windows-1252
    write(QStringLiteral("w.htm"), "\xEF\xBB\xBF<p>caf\xc3\xa9</p>"); // UTF-8 with its byte-order mark
    write(QStringLiteral("w.att"), "C:\\Docs\\Pr\xe9sentation.pdf\r\n");
    const MailingProject loaded = load(QStringLiteral("w.brv"));
    EXPECT_EQ(loaded.message.textBody, QStringLiteral("Gr\u00fc\u00dfe \u20ac \u201cquoted\u201d\r\n"));
    EXPECT_EQ(loaded.message.htmlBody, QStringLiteral("<p>caf\u00e9</p>"));
    EXPECT_EQ(loaded.message.attachments, QStringList {QStringLiteral("C:\\Docs\\Pr\u00e9sentation.pdf")});
}

TEST_F(ProjectFileTest, ValuesInTheFileComeBackAsTheProfileFileGivesThem)
{
    MailingProject p;
    // The round trip is not exact for these three. 300 characters come back as 254, a pair of
    // quotes around the whole value is taken off, and spaces at either end are lost.
    p.message.subject = QString(300, QLatin1Char('s'));
    p.message.fromOverride = QStringLiteral("\"boss@example.com\"");
    p.fieldMap[Role::Other2] = QStringLiteral("  Spaced  ");
    save(QStringLiteral("v.brv"), p);
    const MailingProject loaded = load(QStringLiteral("v.brv"));
    EXPECT_EQ(loaded.message.subject, QString(254, QLatin1Char('s')));
    EXPECT_EQ(loaded.message.fromOverride, QStringLiteral("boss@example.com"));
    EXPECT_EQ(loaded.fieldMap[Role::Other2], QStringLiteral("Spaced"));
}

TEST_F(ProjectFileTest, SideFilesReplaceTheLastThreeCharactersOfAnyPath)
{
    EXPECT_EQ(projectSideFilePath(QStringLiteral("/p/Customers.brv"), QStringLiteral("att")),
              QStringLiteral("/p/Customers.att"));
    EXPECT_EQ(projectSideFilePath(QStringLiteral("/p/Customers.ini"), QStringLiteral("txt")),
              QStringLiteral("/p/Customers.txt"));
    // The rule counts characters and does not look for a dot: "/p/Mailing" loses "ing" and becomes
    // "/p/Mail" plus "htm".
    EXPECT_EQ(projectSideFilePath(QStringLiteral("/p/Mailing"), QStringLiteral("htm")), QStringLiteral("/p/Mailhtm"));

    MailingProject p;
    p.message.textBody = QStringLiteral("from the ini");
    save(QStringLiteral("Customers.ini"), p);
    EXPECT_EQ(bytes(QStringLiteral("Customers.txt")), QByteArray("from the ini"));
    EXPECT_EQ(load(QStringLiteral("Customers.ini")).message.textBody, p.message.textBody);
}

TEST_F(ProjectFileTest, PasswordsAreStoredProtectedAndAClearOneStillLoads)
{
    // A password written in clear loads as it stands, and the next save replaces it with the
    // protected form, which loads back to the same text.
    write(QStringLiteral("sql.brv"),
          "[CONNECTION]\r\nDatabaseType=0\r\n[SQL_INFO]\r\nServerName=db1\r\nUser=sa\r\n"
          "Pass=Tr0ub4dor&3\r\n");
    MailingProject loaded = load(QStringLiteral("sql.brv"));
    EXPECT_EQ(loaded.source.sqlPassword, QStringLiteral("Tr0ub4dor&3"));
    save(QStringLiteral("sql.brv"), loaded);
    EXPECT_FALSE(bytes(QStringLiteral("sql.brv")).contains("Tr0ub4dor"));
    EXPECT_EQ(load(QStringLiteral("sql.brv")).source.sqlPassword, QStringLiteral("Tr0ub4dor&3"));

    write(QStringLiteral("acc.brv"),
          "[CONNECTION]\r\nDatabaseType=1\r\n[ACCESS_INFO]\r\nDatabaseName=/d/db.mdb\r\nPass=\r\n");
    loaded = load(QStringLiteral("acc.brv"));
    EXPECT_TRUE(loaded.source.accessPassword.isEmpty());
    loaded.source.accessPassword = QStringLiteral("m0re-s3cret");
    save(QStringLiteral("acc.brv"), loaded);
    EXPECT_FALSE(bytes(QStringLiteral("acc.brv")).contains("m0re-s3cret"));
    EXPECT_EQ(load(QStringLiteral("acc.brv")).source.accessPassword, QStringLiteral("m0re-s3cret"));
}

// A password this process cannot decrypt loads as empty and is written back exactly as stored,
// unless a new one is typed.
TEST_F(ProjectFileTest, AStoredPasswordThatCannotBeDecryptedIsKept)
{
    const QString file = path(QStringLiteral("k.brv"));
    write(QStringLiteral("k.brv"), "[CONNECTION]\r\nDatabaseType=0\r\n");
    WriteProtectedString(QStringLiteral("SQL_INFO"), QStringLiteral("Pass"), QStringLiteral("hunter2"), file);
    QString stored = ReadProfileString(file, QStringLiteral("SQL_INFO"), QStringLiteral("Pass"));
    ASSERT_GT(stored.size(), 8);
    // Damage the ciphertext: it no longer decrypts, as another user's value would not.
    const qsizetype at = stored.size() - 5;
    // Swapping to B when the character is already A guarantees a real change; writing A blindly
    // could leave the value intact.
    stored[at] = stored.at(at) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    WriteProfileString(QStringLiteral("SQL_INFO"), QStringLiteral("Pass"), stored, file);

    MailingProject loaded = load(QStringLiteral("k.brv"));
    EXPECT_TRUE(loaded.source.sqlPassword.isEmpty());
    // sqlPassword stays empty while sqlPasswordKept carries the stored text as it was, which is
    // how the save below can write back a value that could not be decrypted.
    EXPECT_EQ(loaded.source.sqlPasswordKept, stored);
    loaded.source.sqlUser = QStringLiteral("sa");
    save(QStringLiteral("k.brv"), loaded);
    EXPECT_EQ(ReadProfileString(file, QStringLiteral("SQL_INFO"), QStringLiteral("Pass")), stored);

    // sqlPasswordKept is still set at this point, so the typed password has to take precedence
    // over it.
    loaded.source.sqlPassword = QStringLiteral("typed-new");
    save(QStringLiteral("k.brv"), loaded);
    EXPECT_EQ(load(QStringLiteral("k.brv")).source.sqlPassword, QStringLiteral("typed-new"));
}

TEST_F(ProjectFileTest, LoadingAddsToTheWindowsListsAndResetsItsSource)
{
    save(QStringLiteral("Customers.brv"), customersProject());
    MailingProject current;
    // The source and the field map are reset before the file is applied, so a value the file does
    // not give, such as Other5 or the server name, ends up empty instead of leaking in from the
    // earlier project.
    current.source.sqlServerName = QStringLiteral("left over");
    current.fieldMap[Role::Other5] = QStringLiteral("left over");
    // The attachment lists are joined instead, with the window's own entries first. Loading on top
    // of an empty project avoids that, which is what the default for current gives.
    current.message.attachments = QStringList {QStringLiteral("/earlier.pdf")};
    const MailingProject loaded = load(QStringLiteral("Customers.brv"), current);
    EXPECT_TRUE(loaded.source.sqlServerName.isEmpty());
    EXPECT_TRUE(loaded.fieldMap[Role::Other5].isEmpty());
    EXPECT_EQ(loaded.message.attachments,
              QStringList {QStringLiteral("/earlier.pdf")} + customersProject().message.attachments);
}

TEST_F(ProjectFileTest, AFileThatIsNotThereOrCannotBeReadIsAFailure)
{
    EXPECT_FALSE(loadProject(path(QStringLiteral("missing.brv"))).has_value());
    QDir().mkpath(path(QStringLiteral("folder.brv")));
    const auto folder = loadProject(path(QStringLiteral("folder.brv")));
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(folder.error().description.contains(QStringLiteral("folder.brv")));
}

TEST_F(ProjectFileTest, ASaveThatCannotWriteSaysSoAndChangesNothing)
{
    const Result<void> noFolder = saveProject(path(QStringLiteral("no/such/folder/p.brv")), customersProject());
    ASSERT_FALSE(noFolder.has_value());
    EXPECT_FALSE(noFolder.error().description.isEmpty());
    // Saving does not create missing folders, not even the first one of the path.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("no"))));

    // A side file that cannot be replaced (a folder stands at its path) stops the save before the
    // project file or the other side files change.
    write(QStringLiteral("c.brv"), "[MESSAGE]\r\nSubject=before\r\n");
    write(QStringLiteral("c.txt"), "old text");
    QDir().mkpath(path(QStringLiteral("c.att")));
    const Result<void> sideFile = saveProject(path(QStringLiteral("c.brv")), customersProject());
    ASSERT_FALSE(sideFile.has_value());
    EXPECT_TRUE(sideFile.error().description.contains(QStringLiteral("c.att")))
        << sideFile.error().description.toStdString();
    EXPECT_EQ(bytes(QStringLiteral("c.brv")), QByteArray("[MESSAGE]\r\nSubject=before\r\n"));
    EXPECT_EQ(bytes(QStringLiteral("c.txt")), QByteArray("old text"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("c.htm"))));
    // c.brv and c.txt are the two. c.att is a folder and is not counted, and hidden files are
    // included so that a leftover with a dot name would show.
    EXPECT_EQ(QDir(m_scratch.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary files left
}

// ---- numbers that are missing, not numbers or out of range ----------------------------------------

struct NumberCase
{
    // Becomes the last part of the test's name, where GoogleTest accepts just letters, digits and
    // underscores and wants no two rows alike.
    const char* name;
    const char* file; // the MESSAGE and source sections (CONNECTION added when not given)
    std::function<void(const MailingProject&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NumberCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.name;
}

// ProjectFileTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ProjectNumbers : public ProjectFileTest, public ::testing::WithParamInterface<NumberCase>
{
};

TEST_P(ProjectNumbers, GiveTheFieldsNewValue)
{
    write(QStringLiteral("n.brv"), GetParam().file);
    // Both side files are there for each row. An empty attachment list therefore means the flag
    // kept n.att from being read, and a body of "text body" means n.txt was read.
    write(QStringLiteral("n.txt"), "text body");
    write(QStringLiteral("n.att"), "/a.pdf\r\n");
    MailingProject current;
    // Gives LogActivity a value to carry over: a file without the key keeps this 1, while a stored
    // 0 replaces it.
    current.message.logActivity = 1;
    GetParam().check(load(QStringLiteral("n.brv"), current));
}

// A value that is missing, not a whole number or out of range gives the field its new-project
// value, and the load still succeeds. The delay shows the limits: 180 is accepted, while 181 and
// -5 become 0. LogActivity is the exception, since a missing one keeps what the window held.
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectNumbers,
    ::testing::Values(
        NumberCase {"NoSuchSourceType", "[CONNECTION]\r\nDatabaseType=9\r\n[SQL_INFO]\r\nServerName=db\r\n",
                    [](const MailingProject& p) {
                        // Type 9 does not exist and falls back to SQL Server before the source
                        // section is chosen, so [SQL_INFO] is the section read.
                        EXPECT_EQ(p.source.sourceType, SourceType::SqlServer);
                        EXPECT_EQ(p.source.sqlServerName, QStringLiteral("db"));
                    }},
        NumberCase {"SourceTypeNotANumber", "[CONNECTION]\r\nDatabaseType=2x\r\n",
                    [](const MailingProject& p) { EXPECT_EQ(p.source.sourceType, SourceType::SqlServer); }},
        NumberCase {"NegativeSourceType", "[CONNECTION]\r\nDatabaseType=-1\r\n",
                    [](const MailingProject& p) { EXPECT_EQ(p.source.sourceType, SourceType::SqlServer); }},
        NumberCase {"HeaderFlagOutOfRange", "[CONNECTION]\r\nDatabaseType=3\r\n[TEXT_INFO]\r\nHasColHeaders=2\r\n",
                    [](const MailingProject& p) {
                        EXPECT_EQ(p.source.sourceType, SourceType::TextCsv);
                        EXPECT_EQ(p.source.textHasHeaders, 0);
                    }},
        NumberCase {"NoSuchFormatReadsTheTextBody", "[MESSAGE]\r\nFormat=3\r\n",
                    [](const MailingProject& p) {
                        // The fallback to Text comes before the bodies are read, which is why
                        // n.txt is loaded.
                        EXPECT_EQ(p.message.messageFormat, MessageFormat::Text);
                        EXPECT_EQ(p.message.textBody, QStringLiteral("text body"));
                    }},
        NumberCase {"DelayAbove180", "[MESSAGE]\r\nDelay=181\r\n",
                    [](const MailingProject& p) { EXPECT_EQ(p.message.delaySeconds, 0); }},
        NumberCase {"DelayAtTheLimits", "[MESSAGE]\r\nDelay=180\r\n",
                    [](const MailingProject& p) { EXPECT_EQ(p.message.delaySeconds, 180); }},
        NumberCase {"NegativeDelay", "[MESSAGE]\r\nDelay=-5\r\n",
                    [](const MailingProject& p) { EXPECT_EQ(p.message.delaySeconds, 0); }},
        NumberCase {"NegativeCountReadsNoList", "[MESSAGE]\r\nFileAttachFlag=-2\r\n",
                    [](const MailingProject& p) { EXPECT_TRUE(p.message.attachments.isEmpty()); }},
        NumberCase {"CountTooBigForANumber", "[MESSAGE]\r\nFileAttachFlag=99999999999999\r\n",
                    [](const MailingProject& p) { EXPECT_TRUE(p.message.attachments.isEmpty()); }},
        NumberCase {"PriorityAndReceiptOutOfRange", "[MESSAGE]\r\nPriority=7\r\nReturnRcpt=2\r\n",
                    [](const MailingProject& p) {
                        EXPECT_EQ(p.message.messagePriority, MessagePriority::None);
                        EXPECT_EQ(p.message.returnReceipt, 0);
                    }},
        NumberCase {"LowPriorityIsNotHigh", "[MESSAGE]\r\nPriority=2\r\n",
                    [](const MailingProject& p) { EXPECT_EQ(p.message.messagePriority, MessagePriority::Low); }},
        NumberCase {"MissingLogActivityKeepsTheBox", "[MESSAGE]\r\nFormat=0\r\n",
                    [](const MailingProject& p) { EXPECT_EQ(p.message.logActivity, 1); }},
        NumberCase {"StoredLogActivityWins", "[MESSAGE]\r\nLogActivity=0\r\n",
                    [](const MailingProject& p) { EXPECT_EQ(p.message.logActivity, 0); }},
        NumberCase {"AnEmptyFileIsANewProject", "",
                    [](const MailingProject& p) {
                        // An empty file is no failure. The attachments stay empty because a
                        // missing flag counts as 0, although n.att is there.
                        MailingProject expected;
                        expected.message.textBody = QStringLiteral("text body");
                        expected.message.logActivity = 1;
                        EXPECT_EQ(p, expected);
                    }}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

} // namespace

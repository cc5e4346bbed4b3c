/*
 * Pins down, byte for byte, how ini files are read and rewritten, and how the application folder
 * is found. The fixture gives each test a scratch folder and the path of a test.ini that does not
 * exist until the test writes it. Most tests put raw bytes there, go through the read and write
 * functions, and compare either the value returned or the whole file. ProfileWriter gathers
 * several changes and applies them at commit, where the single-key functions act at once. The
 * folder tests at the end change process-wide state, an override and an environment variable, and
 * have to put it back.
 */
#include "projects/ProfileFile.h"

#include "base/AppFolder.h"
#include "support/Scratch.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace {

class ProfileFile : public ::testing::Test
{
protected:
    Scratch scratch;
    // Initialized from scratch, so it must stay declared after it: members are set up in order of
    // declaration.
    QString ini = scratch.file(QStringLiteral("test.ini"));

    QByteArray bytes() const { return readAll(ini); }
    // Files of the folder besides the ones named: a replacement must never leave its temporary behind.
    QStringList strayFiles(const QStringList& expected) const
    {
        // Hidden files are listed as well, since a temporary file may have a name that starts with
        // a dot.
        QStringList names = QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& e : expected) {
            names.removeAll(e);
        }
        return names;
    }
};

// The existence check comes last so that it covers all three readers: none of them may create the
// file as a side effect.
TEST_F(ProfileFile, ReadingAMissingFileGivesTheDefaultsAndLeavesNoFile)
{
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("SMTP"), QStringLiteral("Server")), QString());
    EXPECT_EQ(ReadProfileInt(ini, QStringLiteral("SMTP"), QStringLiteral("Port")), 0);
    EXPECT_EQ(ReadProtectedString(ini, QStringLiteral("SMTP"), QStringLiteral("Password")), QString());
    EXPECT_FALSE(QFile::exists(ini));
}

TEST_F(ProfileFile, MissingSectionOrKeyGivesTheDefaults)
{
    scratch.write(QStringLiteral("test.ini"), "[A]\r\nx=1\r\n");
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("B"), QStringLiteral("x")), QString());
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("A"), QStringLiteral("y")), QString());
    EXPECT_EQ(ReadProfileInt(ini, QStringLiteral("B"), QStringLiteral("x")), 0);
}

TEST_F(ProfileFile, WritingToAMissingFileCreatesItWithThatSectionAndKeyOnly)
{
    EXPECT_EQ(WriteProfileString(QStringLiteral("SQL_INFO"), QStringLiteral("ServerName"), QStringLiteral("db1"), ini),
              0);
    EXPECT_EQ(bytes(), QByteArray("[SQL_INFO]\r\nServerName=db1\r\n"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("SQL_INFO"), QStringLiteral("ServerName")), QStringLiteral("db1"));
}

// Only the matched line changes. The names are given in another case, yet the line keeps the
// file's spelling "ServerName", while the blanks around its equals sign go. The comment, the blank
// lines and the line without equals must come through untouched.
TEST_F(ProfileFile, AnExistingKeyIsReplacedInItsLineAndEveryOtherLineStays)
{
    scratch.write(QStringLiteral("test.ini"),
                  "; made by hand\r\n"
                  "[CONNECTION]\r\n"
                  "DatabaseType=0\r\n"
                  "\r\n"
                  "[SQL_INFO]\r\n"
                  "ServerName = old server \r\n"
                  "User=sa\r\n"
                  "a line without equals\r\n"
                  "\r\n"
                  "[FIELDMAP]\r\n"
                  "To=Email\r\n");
    WriteProfileString(QStringLiteral("sql_info"), QStringLiteral("SERVERNAME"), QStringLiteral("new"), ini);
    EXPECT_EQ(bytes(),
              QByteArray("; made by hand\r\n"
                         "[CONNECTION]\r\n"
                         "DatabaseType=0\r\n"
                         "\r\n"
                         "[SQL_INFO]\r\n"
                         "ServerName=new\r\n"
                         "User=sa\r\n"
                         "a line without equals\r\n"
                         "\r\n"
                         "[FIELDMAP]\r\n"
                         "To=Email\r\n"));
}

// "Extra" goes after the last key of [CONNECTION] and before the blank line that parts it from the
// next section. A new section is appended without a blank line of its own, and "Priority" then
// joins the [MESSAGE] section that the write before it made.
TEST_F(ProfileFile, ANewKeyGoesToTheEndOfItsSectionAndANewSectionToTheEndOfTheFile)
{
    scratch.write(QStringLiteral("test.ini"),
                  "[CONNECTION]\r\n"
                  "DatabaseType=0\r\n"
                  "\r\n"
                  "[FIELDMAP]\r\n"
                  "To=Email\r\n");
    WriteProfileString(QStringLiteral("Connection"), QStringLiteral("Extra"), QStringLiteral("1"), ini);
    WriteProfileString(QStringLiteral("MESSAGE"), QStringLiteral("Subject"), QStringLiteral("Hello"), ini);
    WriteProfileString(QStringLiteral("MESSAGE"), QStringLiteral("Priority"), QStringLiteral("2"), ini);
    EXPECT_EQ(bytes(),
              QByteArray("[CONNECTION]\r\n"
                         "DatabaseType=0\r\n"
                         "Extra=1\r\n"
                         "\r\n"
                         "[FIELDMAP]\r\n"
                         "To=Email\r\n"
                         "[MESSAGE]\r\n"
                         "Subject=Hello\r\n"
                         "Priority=2\r\n"));
}

TEST_F(ProfileFile, SectionAndKeyNamesMatchWithoutRegardToCase)
{
    WriteProfileString(QStringLiteral("SQL_INFO"), QStringLiteral("DatabaseName"), QStringLiteral("Sales"), ini);
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("sql_info"), QStringLiteral("databasename")),
              QStringLiteral("Sales"));
    WriteProfileString(QStringLiteral("Sql_Info"), QStringLiteral("DATABASENAME"), QStringLiteral("Stock"), ini);
    // Still one section and one key, spelled as first written.
    EXPECT_EQ(bytes(), QByteArray("[SQL_INFO]\r\nDatabaseName=Stock\r\n"));
}

// Reader and writer must agree on which duplicate counts. If the writer changed k=2 or the second
// [A], the reader would go on returning the old first value.
TEST_F(ProfileFile, TheFirstOfDuplicateSectionsAndKeysCounts)
{
    scratch.write(QStringLiteral("test.ini"), "[A]\r\nk=1\r\nk=2\r\n[A]\r\nk=3\r\n");
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("A"), QStringLiteral("k")), QStringLiteral("1"));
    WriteProfileString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("9"), ini);
    EXPECT_EQ(bytes(), QByteArray("[A]\r\nk=9\r\nk=2\r\n[A]\r\nk=3\r\n"));
}

TEST_F(ProfileFile, ALineBreakInAValueBecomesABlankSoNoValueCanMakeAKeyOrASection)
{
    WriteProfileString(QStringLiteral("MESSAGE"), QStringLiteral("Subject"),
                       QStringLiteral("Hello\r\n[SMTP]\nServer=evil\rX=1"), ini);
    // A CR LF pair turns into one blank, not two, and a lone LF or CR into one each. "[SMTP]"
    // therefore stays inside the Subject line, and the read below finds no such section.
    EXPECT_EQ(bytes(), QByteArray("[MESSAGE]\r\nSubject=Hello [SMTP] Server=evil X=1\r\n"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("SMTP"), QStringLiteral("Server")), QString());
}

TEST_F(ProfileFile, FilesAreWrittenAsUtf8WithCrLf)
{
    WriteProfileString(QStringLiteral("MESSAGE"), QStringLiteral("Subject"), QStringLiteral("Grüße € 😀"), ini);
    // The literal is split before the "e" because a hex escape takes every hex digit that follows:
    // "\x9Fe" would be read as one escape.
    EXPECT_EQ(bytes(),
              QByteArray("[MESSAGE]\r\nSubject=Gr\xC3\xBC\xC3\x9F"
                         "e \xE2\x82\xAC \xF0\x9F\x98\x80\r\n"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("MESSAGE"), QStringLiteral("Subject")),
              QStringLiteral("Grüße € 😀"));
}

// The content is held as bytes, not as a QString, so that a case can contain sequences that are
// not valid UTF-8.
struct DecodeCase
{
    // Also becomes part of the test's name through the generator below, so it must be unique
    // within the suite and hold no blanks or punctuation.
    const char* name;
    QByteArray file;
    QString expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// ProfileFile already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ProfileFileDecoding : public ProfileFile, public ::testing::WithParamInterface<DecodeCase>
{
};

TEST_P(ProfileFileDecoding, ReadsTheValue)
{
    scratch.write(QStringLiteral("test.ini"), GetParam().file);
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("S"), QStringLiteral("k")), GetParam().expected);
}

// The byte E9 followed by a blank is not valid UTF-8, which sends that file down the Windows-1252
// path, where 80 is the euro sign and 93 and 94 are curly quotes. The byte order mark must be
// dropped before lines are matched, or the first line would not begin with "[". In "LfOnly" the
// same key appears in [T] with another value, so a reader that ran past the end of [S] would show.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileFileDecoding,
    ::testing::Values(DecodeCase {"Utf8", "[S]\r\nk=Caf\xC3\xA9\r\n", QStringLiteral("Café")},
                      DecodeCase {"Utf8WithBom", "\xEF\xBB\xBF[S]\r\nk=Caf\xC3\xA9\r\n", QStringLiteral("Café")},
                      // Not valid UTF-8: a file made on Windows, read as Windows-1252.
                      DecodeCase {"Windows1252", "[S]\r\nk=Caf\xE9 \x80 \x93quoted\x94\r\n",
                                  QStringLiteral("Café € “quoted”")},
                      DecodeCase {"LfOnly", "[S]\nk=v\n[T]\nk=w\n", QStringLiteral("v")},
                      DecodeCase {"NoLastLineEnd", "[S]\r\nk=v", QStringLiteral("v")},
                      DecodeCase {"BlanksInBrackets", "[ S ]\r\nk=v\r\n", QStringLiteral("v")},
                      DecodeCase {"CommentLineIsNoKey", "[S]\r\n;k=comment\r\nk=v\r\n", QStringLiteral("v")},
                      DecodeCase {"KeyBeforeAnySection", "k=none\r\n[S]\r\nk=v\r\n", QStringLiteral("v")}),
    [](const auto& info) { return std::string(info.param.name); });

// The rewritten file is UTF-8 throughout, so the untouched line changes its bytes but not its
// text: E9 becomes C3 A9. Copying the old bytes would leave two encodings in one file.
TEST_F(ProfileFile, AWriteToAWindows1252FileKeepsItsOtherLinesAsText)
{
    scratch.write(QStringLiteral("test.ini"), "[S]\r\nname=Jos\xE9\r\n");
    WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"), ini);
    EXPECT_EQ(bytes(), QByteArray("[S]\r\nname=Jos\xC3\xA9\r\nk=v\r\n"));
}

// Lines that were not changed get CR LF too, the blank line between the sections stays, and the
// last line gains the line end it lacked.
TEST_F(ProfileFile, AFileWithLfLineEndsIsRewrittenWithCrLf)
{
    scratch.write(QStringLiteral("test.ini"), "[S]\nk=1\n\n[T]\nj=2");
    WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("3"), ini);
    EXPECT_EQ(bytes(), QByteArray("[S]\r\nk=3\r\n\r\n[T]\r\nj=2\r\n"));
}

// The stored text is what follows the equals sign in the file; the expected text is what is left
// once the reader has trimmed, cut and unquoted it.
struct CookCase
{
    const char* name;
    QString stored;
    QString expected;
};

void PrintTo(const CookCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProfileFileValues : public ProfileFile, public ::testing::WithParamInterface<CookCase>
{
};

TEST_P(ProfileFileValues, ReadBackAsTheReaderReturnsThem)
{
    scratch.write(QStringLiteral("test.ini"), "[S]\r\nk=" + GetParam().stored.toUtf8() + "\r\n");
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("S"), QStringLiteral("k")), GetParam().expected);
}

// Outer blanks go before the quotes are looked at, so "  \"x\"  " gives x, while blanks within the
// quotes survive. One matching pair is removed, and a single quote character is no pair. The limit
// of 254 counts whole characters: each emoji takes two QChars, so 300 of them are cut to 254
// emoji, or 508 QChars. In the last case the cut leaves the opening quote and 253 letters, and
// that quote stays because its partner is gone.
INSTANTIATE_TEST_SUITE_P(
    Stored, ProfileFileValues,
    ::testing::Values(
        CookCase {"Plain", QStringLiteral("value"), QStringLiteral("value")},
        CookCase {"Blanks", QStringLiteral("   value \t "), QStringLiteral("value")},
        CookCase {"DoubleQuotes", QStringLiteral("\"  quoted  \""), QStringLiteral("  quoted  ")},
        CookCase {"SingleQuotes", QStringLiteral("'single'"), QStringLiteral("single")},
        CookCase {"QuotesInsideBlanks", QStringLiteral("  \"x\"  "), QStringLiteral("x")},
        CookCase {"OnlyOnePairRemoved", QStringLiteral("\"\"twice\"\""), QStringLiteral("\"twice\"")},
        CookCase {"MismatchedQuotesStay", QStringLiteral("\"mixed'"), QStringLiteral("\"mixed'")},
        CookCase {"LoneQuoteStays", QStringLiteral("\""), QStringLiteral("\"")},
        CookCase {"EmptyQuotes", QStringLiteral("\"\""), QString()},
        CookCase {"InnerQuotesStay", QStringLiteral("say \"hi\""), QStringLiteral("say \"hi\"")},
        CookCase {"EqualsInValue", QStringLiteral("a=b;c=d"), QStringLiteral("a=b;c=d")},
        CookCase {"Empty", QString(), QString()},
        CookCase {"Cut300To254", QString(300, QLatin1Char('x')), QString(254, QLatin1Char('x'))},
        CookCase {"CutCountsCharactersNotBytes", QString(300, QChar(0x00E9)), QString(254, QChar(0x00E9))},
        CookCase {"CutNeverSplitsAPair", QStringLiteral("😀").repeated(300), QStringLiteral("😀").repeated(254)},
        // The value is cut first, so a closing quote beyond the cut no longer pairs.
        CookCase {"CutBeforeUnquoting", QLatin1Char('"') + QString(300, QLatin1Char('y')) + QLatin1Char('"'),
                  QLatin1Char('"') + QString(253, QLatin1Char('y'))}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit belongs to reading, not to writing. The value is 10 * 30 = 300 characters long, and
// the file holds all of them although the reader returns 254.
TEST_F(ProfileFile, A300CharacterValueWrittenAndReadBackGivesItsFirst254)
{
    const QString value = QStringLiteral("0123456789").repeated(30);
    WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), value, ini);
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("S"), QStringLiteral("k")), value.left(254));
    EXPECT_TRUE(bytes().contains(value.toUtf8())); // the file keeps it whole
}

// The stored text goes into the file as it stands, and the number is what ReadProfileInt must make
// of it.
struct IntCase
{
    const char* name;
    QString stored;
    int expected;
};

void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProfileFileInts : public ProfileFile, public ::testing::WithParamInterface<IntCase>
{
};

TEST_P(ProfileFileInts, ReadAsTheLeadingWholeNumber)
{
    scratch.write(QStringLiteral("test.ini"), "[S]\r\nk=" + GetParam().stored.toUtf8() + "\r\n");
    EXPECT_EQ(ReadProfileInt(ini, QStringLiteral("S"), QStringLiteral("k")), GetParam().expected);
}

// Blanks and a pair of quotes are removed first; then an optional minus and the ASCII digits after
// it count, up to the first other character. So "12abc" gives 12 and "0x1F" gives the 0 before the
// x. A plus sign is not accepted, and a digit of another script is no digit here. Numbers beyond
// the range of int stop at its nearer end and do not wrap round.
INSTANTIATE_TEST_SUITE_P(
    Stored, ProfileFileInts,
    ::testing::Values(IntCase {"Positive", QStringLiteral("250"), 250},
                      IntCase {"Negative", QStringLiteral("-120"), -120}, IntCase {"Letters", QStringLiteral("abc"), 0},
                      IntCase {"Empty", QString(), 0}, IntCase {"TrailingText", QStringLiteral("12abc"), 12},
                      IntCase {"Blanks", QStringLiteral("  42  "), 42}, IntCase {"Quoted", QStringLiteral("\"7\""), 7},
                      IntCase {"MinusOnly", QStringLiteral("-"), 0}, IntCase {"PlusSign", QStringLiteral("+5"), 0},
                      IntCase {"Hex", QStringLiteral("0x1F"), 0},
                      IntCase {"ArabicIndicDigits", QStringLiteral("\u0663"), 0},
                      IntCase {"Largest", QStringLiteral("2147483647"), std::numeric_limits<int>::max()},
                      IntCase {"Smallest", QStringLiteral("-2147483648"), std::numeric_limits<int>::min()},
                      IntCase {"TooLarge", QStringLiteral("99999999999"), std::numeric_limits<int>::max()},
                      IntCase {"TooSmall", QStringLiteral("-99999999999"), std::numeric_limits<int>::min()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileFile, AbsentIntKeyReadsAsZero)
{
    WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("5"), ini);
    EXPECT_EQ(ReadProfileInt(ini, QStringLiteral("S"), QStringLiteral("absent")), 0);
}

TEST_F(ProfileFile, AWriteThatCannotBeMadeStoresNothingAndReportsNothing)
{
    const QString noFolder = scratch.file(QStringLiteral("missing/test.ini"));
    // The return value is 0 here as well as after a write that worked, so a caller cannot learn of
    // the failure from it; the tests have to look at the file.
    EXPECT_EQ(WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"), noFolder), 0);
    EXPECT_FALSE(QFile::exists(noFolder));

    scratch.write(QStringLiteral("test.ini"), "[S]\r\nk=old\r\n");
    // On Unix, putting a new file in place of a read-only one needs write permission on the folder
    // only. The writer therefore has to heed the file's own permissions, or the replacement would
    // succeed.
    QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EXPECT_EQ(WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"), ini), 0);
    EXPECT_EQ(bytes(), QByteArray("[S]\r\nk=old\r\n"));
    EXPECT_EQ(ReadProfileString(ini, QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("old"));
    EXPECT_EQ(strayFiles({QStringLiteral("test.ini")}), QStringList());

    // A path that is a folder is neither replaced nor read.
    const QString folder = scratch.file(QStringLiteral("folder.ini"));
    QDir().mkpath(folder);
    WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"), folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(ReadProfileString(folder, QStringLiteral("S"), QStringLiteral("k")), QString());
}

// A replacement is a new file, which would come with default permissions unless the old ones are
// carried over. The loop replaces it five times, so a mode lost at one step or a temporary left
// behind shows at the end; the last value written is 4.
TEST_F(ProfileFile, AReplacementKeepsTheFilePermissionsAndLeavesNoTemporaryFile)
{
    scratch.write(QStringLiteral("test.ini"), "[S]\r\nk=1\r\n");
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QFile::setPermissions(ini, perms);
    for (int i = 0; i < 5; ++i) {
        WriteProfileString(QStringLiteral("S"), QStringLiteral("k"), QString::number(i), ini);
    }
    // On Unix, Qt also reports what the current user may do, in the 0x0700 bits. They were not
    // part of the permissions set above, so they are masked out before the comparison.
    const auto modeBits = QFileDevice::Permissions(0x7077); // owner, group and others; not "user"
    EXPECT_EQ(QFile::permissions(ini) & modeBits, perms);
    EXPECT_EQ(bytes(), QByteArray("[S]\r\nk=4\r\n"));
    EXPECT_EQ(strayFiles({QStringLiteral("test.ini")}), QStringList());
}

TEST_F(ProfileFile, ABatchWritesManyKeysInOneReplacement)
{
    scratch.write(QStringLiteral("test.ini"), "; keep me\r\n[CONNECTION]\r\nDatabaseType=1\r\n");
    ProfileWriter w(ini);
    w.setInt(QStringLiteral("CONNECTION"), QStringLiteral("DatabaseType"), 3);
    w.setString(QStringLiteral("TEXT_INFO"), QStringLiteral("FileName"), QStringLiteral("/data/list.csv"));
    w.setInt(QStringLiteral("TEXT_INFO"), QStringLiteral("HasColHeaders"), 1);
    w.setRaw(QStringLiteral("SQL_INFO"), QStringLiteral("Pass"), QStringLiteral("brv1:0011223344556677:AAAA"));
    // Names the key set to 3 above, in another case. The later value wins, and the file ends up
    // with one DatabaseType=4 line in its old place and spelling. New sections follow in the order
    // in which they were first set.
    w.setString(QStringLiteral("connection"), QStringLiteral("databasetype"), QStringLiteral("4"));
    QString error;
    ASSERT_TRUE(w.commit(&error)) << error.toStdString();
    EXPECT_EQ(bytes(),
              QByteArray("; keep me\r\n"
                         "[CONNECTION]\r\n"
                         "DatabaseType=4\r\n"
                         "[TEXT_INFO]\r\n"
                         "FileName=/data/list.csv\r\n"
                         "HasColHeaders=1\r\n"
                         "[SQL_INFO]\r\n"
                         "Pass=brv1:0011223344556677:AAAA\r\n"));
}

// Unlike WriteProfileString, commit reports a failure: it returns false and fills in the text. The
// two causes must read differently, one naming the path that could not be written and the other
// saying that the file is read-only.
TEST_F(ProfileFile, ABatchThatCannotBeWrittenSaysWhy)
{
    const QString noFolder = scratch.file(QStringLiteral("missing/p.brv"));
    ProfileWriter w(noFolder);
    w.setString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    QString error;
    EXPECT_FALSE(w.commit(&error));
    EXPECT_TRUE(error.contains(noFolder)) << error.toStdString();

    scratch.write(QStringLiteral("test.ini"), "[S]\r\nk=old\r\n");
    QFile::setPermissions(ini, QFileDevice::ReadOwner);
    ProfileWriter r(ini);
    r.setString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    EXPECT_FALSE(r.commit(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("read-only"))) << error.toStdString();
    EXPECT_EQ(bytes(), QByteArray("[S]\r\nk=old\r\n"));
}

// Adding a key means reading the file, changing it and putting it back. If two writers started
// from the same old text, the later one would drop the other's key. Three threads write 40 keys
// each under their own prefix, so all 120 must be there at the end. Both std::thread and QThread
// are used, so the locking may not depend on threads that Qt started.
TEST_F(ProfileFile, WritersOnSeveralThreadsLoseNoKey)
{
    constexpr int PerThread = 40;
    auto writeKeys = [this](const QString& prefix) {
        for (int i = 0; i < PerThread; ++i) {
            WriteProfileString(QStringLiteral("S"), prefix + QString::number(i), QString::number(i), ini);
        }
    };
    std::thread a(writeKeys, QStringLiteral("a"));
    std::thread b(writeKeys, QStringLiteral("b"));
    QThread* c = QThread::create(writeKeys, QStringLiteral("c"));
    c->start();
    // All three threads must have ended before the keys are read, and the QThread object may only
    // be deleted once its thread has finished.
    a.join();
    b.join();
    c->wait();
    delete c;
    for (const char* prefix : {"a", "b", "c"}) {
        for (int i = 0; i < PerThread; ++i) {
            ASSERT_EQ(ReadProfileInt(ini, QStringLiteral("S"), QLatin1String(prefix) + QString::number(i)), i);
        }
    }
}

// A root folder stays "/" and does not become empty or "//". The override goes through the same
// rule: a path given with two separators at the end comes back with one.
TEST(AppFolder, EndsInExactlyOneSeparator)
{
    EXPECT_EQ(withOneSeparator(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(withOneSeparator(QStringLiteral("/opt/brevanto")), QStringLiteral("/opt/brevanto/"));
    EXPECT_EQ(withOneSeparator(QStringLiteral("/opt/brevanto//")), QStringLiteral("/opt/brevanto/"));

    Scratch scratch;
    setAppFolderOverride(scratch.path() + QStringLiteral("//"));
    EXPECT_EQ(AppFolder(), scratch.path() + QLatin1Char('/'));
    // The override outlives the test, so it is cleared before the scratch folder it points to goes
    // away.
    setAppFolderOverride(QString());
}

// The folder "new" is not made beforehand, so the application folder itself has to be created
// along with the two folders inside it.
TEST(AppFolder, CreatesLogsAndProjectsWhenMissing)
{
    Scratch scratch;
    const QString app = scratch.file(QStringLiteral("new"));
    setAppFolderOverride(app);
    EXPECT_EQ(AppFolder(), app + QLatin1Char('/'));
    EXPECT_TRUE(QFileInfo(app + QStringLiteral("/Logs")).isDir());
    EXPECT_TRUE(QFileInfo(app + QStringLiteral("/Projects")).isDir());
    setAppFolderOverride(QString());
}

// The same call is made twice with the same folder, and only the settings file written in between
// changes the answer. XDG_DATA_HOME points into the scratch folder, so the first answer does not
// depend on the home of whoever runs the test.
TEST(AppFolder, IsTheExecutablesFolderOnlyWhenItHoldsTheSettingsFile)
{
    Scratch scratch;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", scratch.file(QStringLiteral("data")).toUtf8());
    const QString exe = scratch.file(QStringLiteral("bin"));
    QDir().mkpath(exe);
    EXPECT_EQ(defaultAppFolder(exe), scratch.file(QStringLiteral("data/Brevanto/")));
    scratch.write(QStringLiteral("bin/Brevanto.ini"), "[SMTP]\r\n");
    EXPECT_EQ(defaultAppFolder(exe), exe + QLatin1Char('/'));
    qputenv("XDG_DATA_HOME", oldData);
}

} // namespace

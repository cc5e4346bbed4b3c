/*
 * Checks the error log by writing failures through WriteErrorLog and comparing the bytes that land
 * in the file. The fixture points the log at a fresh application folder and holds the time still,
 * so a test can spell out whole entries, stamps included. Two parameterized suites cover the edges
 * of the column layout and the masking of passwords. The remaining tests cover a log that is
 * deleted, cannot be written, or is written from several threads at once.
 */
#include "logs/ErrorLog.h"

#include "base/AppFolder.h"
#include "base/Result.h"
#include "projects/ProfileFile.h"
#include "support/Scratch.h"
#include "support/TestClock.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>
#include <thread>

namespace {

// Four lines, the second one blank. The stamp is the test clock's starting time, so this text only
// matches a log whose first entry was written before the clock was moved.
const QByteArray Header = "Error Log - 12/15/2026 02:30:05 PM\r\n"
                          "\r\n"
                          "Date/Time                    Object              Procedure                     "
                          "Error No       Error Description\r\n"
                          "---------                    ------              ---------                     "
                          "--------       -----------------\r\n";

// An entry's first line: stamp at 1, object at 30, procedure at 50, number at 80, description at 95.
QByteArray entry(const char* stamp, const QByteArray& rest)
{
    // The stamp takes 22 characters, and the seven spaces after it bring the rest to column 30.
    return QByteArray(stamp) + "       " + rest;
}

class ErrorLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = scratch.makeAppFolder();
        // An empty folder selects the default place, Logs under the application folder, which is
        // what path spells out.
        setErrorLogFolder(QString());
        path = app + QStringLiteral("Logs/Error.log");
    }
    // Both settings outlive the fixture object, so they are put back here; otherwise the next test
    // in the process would start with this one's folders.
    void TearDown() override
    {
        setErrorLogFolder(QString());
        setAppFolderOverride(QString());
    }

    Scratch scratch;
    TestClock clock;
    QString app;
    QString path;
};

TEST_F(ErrorLogTest, TheFirstFailureWritesTheHeaderAndLaterOnesOnlyTheirEntry)
{
    EXPECT_EQ(errorLogPath(), path);
    WriteErrorLog(QStringLiteral("basMain"), QStringLiteral("ProcessRecords"), 3265,
                  QStringLiteral("Item cannot be found in the collection corresponding to the requested name or "
                                 "ordinal."));
    // Thirteen hours take 02:30:05 PM past midnight to 03:30:05 AM, so the second entry shows a
    // new date and the AM form.
    clock.advance(std::chrono::hours(13));
    // This overload takes no object name; the entry still shows basMain in that column.
    WriteErrorLog(QStringLiteral("SendEmail"), Failure {-2147467259, QStringLiteral("Unspecified error")});
    EXPECT_EQ(readAll(path),
              Header
                  + entry("12/15/2026 02:30:05 PM",
                          "basMain             ProcessRecords                3265           Item cannot be found in "
                          "the collection corresponding to the requested name or ordinal.\r\n")
                  + entry("12/16/2026 03:30:05 AM",
                          "basMain             SendEmail                     -2147467259    Unspecified error\r\n"));
}

TEST_F(ErrorLogTest, ADeletedLogStartsAgainWithANewHeader)
{
    WriteErrorLog(QStringLiteral("basMain"), QStringLiteral("PopulateTables"), 1, QStringLiteral("one"));
    ASSERT_TRUE(QFile::remove(path));
    // The clock moves between the two writes, so the expected stamp can only come from a header
    // written anew by the second call.
    clock.set(QDateTime(QDate(2027, 3, 4), QTime(8, 9, 10)));
    WriteErrorLog(QStringLiteral("basMain"), QStringLiteral("PopulateTables"), 2, QStringLiteral("two"));
    const QByteArray text = readAll(path);
    EXPECT_TRUE(text.startsWith("Error Log - 03/04/2027 08:09:10 AM\r\n\r\nDate/Time")) << text.constData();
    EXPECT_EQ(text.count("Error Log - "), 1);
    EXPECT_TRUE(text.endsWith(
        entry("03/04/2027 08:09:10 AM", "basMain             PopulateTables                2              two\r\n")));
}

struct PlacementCase
{
    const char* name;
    QString object;
    QString procedure;
    QByteArray lines; // the entry after its stamp
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// a dump of the fields.
void PrintTo(const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class ErrorLogColumns : public ErrorLogTest, public ::testing::WithParamInterface<PlacementCase>
{
};

// Each case writes one entry into a new log, so everything after the header and the stamp is the
// layout under test.
TEST_P(ErrorLogColumns, AValueThatReachesTheNextColumnPushesTheRestToTheNextLine)
{
    WriteErrorLog(GetParam().object, GetParam().procedure, 5, QStringLiteral("d"));
    EXPECT_EQ(readAll(path), Header + "12/15/2026 02:30:05 PM" + GetParam().lines);
}

// With 31 characters the procedure fills columns 50 to 80 and takes the number's first column, so
// the number goes to a new line behind 79 spaces. An object of 21 characters likewise covers
// column 50; the procedure moves down behind 49 spaces, and the number follows it on that same
// line.
INSTANTIATE_TEST_SUITE_P(Names, ErrorLogColumns,
                         ::testing::Values(
                             // A 30-character procedure name ends at column 79; the number follows at column 80.
                             PlacementCase {"ProcedureOf30", QStringLiteral("basMain"), QString(30, QLatin1Char('p')),
                                            "       basMain             " + QByteArray(30, 'p')
                                                + "5              d\r\n"},
                             PlacementCase {"ProcedureOf31", QStringLiteral("basMain"), QString(31, QLatin1Char('p')),
                                            "       basMain             " + QByteArray(31, 'p') + "\r\n"
                                                + QByteArray(79, ' ') + "5              d\r\n"},
                             PlacementCase {"ObjectOf21", QString(21, QLatin1Char('o')), QStringLiteral("SendEmail"),
                                            "       " + QByteArray(21, 'o') + "\r\n" + QByteArray(49, ' ')
                                                + "SendEmail                     5              d\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// CR LF and a bare LF both come out as CR LF, and the continued lines start at column 1 without
// any indent.
TEST_F(ErrorLogTest, LineBreaksInADescriptionContinueTheEntryOnFurtherLines)
{
    WriteErrorLog(QStringLiteral("basMain"), QStringLiteral("SendEmail"), 7,
                  QStringLiteral("first line\r\nsecond line\nthird line"));
    EXPECT_EQ(readAll(path),
              Header
                  + entry("12/15/2026 02:30:05 PM",
                          "basMain             SendEmail                     7              first line\r\n"
                          "second line\r\nthird line\r\n"));
}

struct MaskCase
{
    const char* name;
    QString text;
    QString masked;
};

void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.name;
}

class PasswordMasking : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P(PasswordMasking, HidesThePasswordValuesOfConnectionStrings)
{
    EXPECT_EQ(maskPasswords(GetParam().text), GetParam().masked);
}

// The mask is eight asterisks whatever the length of the value, so it does not give the length
// away. A value runs to the next semicolon or line end, unless braces or quotes enclose it: in
// {a;b}}c} the doubled brace stands for one brace and does not close the value. Spaces before the
// semicolon are masked along with it, and an empty value stays empty. The key matches in any case
// but only as a whole word, so OldPwd and Passwords are left alone.
INSTANTIATE_TEST_SUITE_P(
    Texts, PasswordMasking,
    ::testing::Values(
        MaskCase {"OleDb",
                  QStringLiteral("Provider=SQLOLEDB;Data Source=db;User ID=sa;Password=s3cret;Initial Catalog=x"),
                  QStringLiteral("Provider=SQLOLEDB;Data Source=db;User ID=sa;Password=********;Initial Catalog=x")},
        MaskCase {
            "Jet", QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=abc;Data Source=a.mdb"),
            QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=********;Data Source=a.mdb")},
        MaskCase {"OdbcUpperCase", QStringLiteral("DRIVER={FreeTDS};UID=sa;PWD=pw1"),
                  QStringLiteral("DRIVER={FreeTDS};UID=sa;PWD=********")},
        MaskCase {"MixedCase", QStringLiteral("Pwd=pw2;x=1;password = pw3 ;y=2"),
                  QStringLiteral("Pwd=********;x=1;password = ********;y=2")},
        MaskCase {"BracedValueWithSemicolons", QStringLiteral("PWD={a;b}}c};UID=sa"),
                  QStringLiteral("PWD=********;UID=sa")},
        MaskCase {"QuotedValue", QStringLiteral("Password=\"a;b\";User=x"), QStringLiteral("Password=********;User=x")},
        MaskCase {"EndsAtLineEnd", QStringLiteral("Password=pw4\r\nnext line"),
                  QStringLiteral("Password=********\r\nnext line")},
        MaskCase {"EmptyValue", QStringLiteral("Password=;User=x"), QStringLiteral("Password=;User=x")},
        MaskCase {"NoAssignment", QStringLiteral("Login failed: password expired"),
                  QStringLiteral("Login failed: password expired")},
        MaskCase {"OtherWordsStay", QStringLiteral("OldPwd=1;Passwords=2"), QStringLiteral("OldPwd=1;Passwords=2")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorLogTest, ThePasswordOfAConnectionStringNeverReachesTheFile)
{
    // The password ends the description, so the mask must stop right before the entry's own line
    // end. The user name stays readable.
    WriteErrorLog(QStringLiteral("basMain"), QStringLiteral("PopulateDatabases"), -2147217843,
                  QStringLiteral("Login failed for DRIVER={FreeTDS};SERVER=db;UID=sa;PWD=Zx9-secret"));
    const QByteArray text = readAll(path);
    EXPECT_FALSE(text.contains("Zx9-secret"));
    EXPECT_TRUE(text.contains("UID=sa;PWD=********\r\n")) << text.constData();
}

TEST_F(ErrorLogTest, ALogThatCannotBeWrittenIsSkippedSilently)
{
    // The Logs folder is missing and cannot be made.
    scratch.write(QStringLiteral("blocked"), "x");
    // A regular file stands where the parent folder would have to be, so creating Logs beneath it
    // fails.
    setErrorLogFolder(scratch.file(QStringLiteral("blocked/Logs")));
    WriteErrorLog(QStringLiteral("basMain"), QStringLiteral("ValidateData"), 1, QStringLiteral("lost"));
    EXPECT_FALSE(QFile::exists(errorLogPath()));

    // Error.log is a folder.
    setErrorLogFolder(QString());
    // Makes Logs and, inside it, a folder that bears the log's own name, so opening the log for
    // writing fails although its parent exists.
    QDir().mkpath(path);
    WriteErrorLog(QStringLiteral("basMain"), QStringLiteral("ValidateData"), 1, QStringLiteral("lost"));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST_F(ErrorLogTest, EntriesFromSeveralThreadsStayWholeUnderOneHeader)
{
    constexpr int Entries = 60;
    auto writeEntries = [](int thread) {
        for (int i = 0; i < Entries; ++i) {
            // The number carries both thread and index, as in 2017 for entry 17 of thread 2. This
            // can be undone as long as Entries stays at 1000 or below.
            WriteErrorLog(QStringLiteral("basMain"), QStringLiteral("SendEmail"), thread * 1000 + i,
                          QStringLiteral("failure %1 of thread %2").arg(i).arg(thread));
        }
    };
    std::thread a(writeEntries, 1);
    // Unlike std::thread, which runs from construction, a created QThread waits for start(). The
    // caller owns it and must wait for its end before deleting it.
    QThread* b = QThread::create(writeEntries, 2);
    b->start();
    writeEntries(3);
    a.join();
    b->wait();
    delete b;
    const QList<QByteArray> lines = readAll(path).split('\n');
    // Four header lines, 180 entries and the empty piece that split leaves after the last line
    // break make 185. A second header or a torn entry would change the count or fail the checks
    // below.
    ASSERT_EQ(lines.size(), 4 + 3 * Entries + 1);
    EXPECT_EQ(readAll(path).count("Error Log - "), 1);
    for (int i = 4; i < 4 + 3 * Entries; ++i) {
        const QByteArray& line = lines.at(i);
        ASSERT_TRUE(line.startsWith("12/15/2026 02:30:05 PM       basMain")) << line.constData();
        // Offsets count from 0: 79 is column 80, where the number starts, and 94 is column 95,
        // where the description starts. The order of the threads is open, so each line is checked
        // against its own number. Splitting at LF leaves the CR at the end of the line.
        const int number = line.mid(79, 14).trimmed().toInt();
        EXPECT_EQ(line.mid(94),
                  QStringLiteral("failure %1 of thread %2\r").arg(number % 1000).arg(number / 1000).toUtf8());
    }
}

} // namespace

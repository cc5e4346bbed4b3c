/*
 * Runs the process-wide activity log through whole runs (open, rows, close) and compares the files
 * it leaves, mostly byte for byte, with the expected text. A test clock sets the time, so file
 * names and headers are predictable, and each test works in a scratch program folder. The log
 * object outlives the single test, so the shared fixture resets its open file and its folder
 * around each one. The parameterised suites build on that fixture and repeat one check over
 * formats, column widths or times of day. Later tests cover runs that share a second, a foreign
 * file, a folder that cannot be made, and several writing threads.
 */
#include "logs/ActivityLog.h"

#include "base/AppFolder.h"
#include "logs/LogText.h"
#include "projects/ProfileFile.h"
#include "support/Scratch.h"
#include "support/TestClock.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>
#include <thread>

namespace {

// Format names are matched exactly: another letter case or a stray blank makes a name unknown, and
// then nothing is written (see ActivityLogNoFormat).
const QString Text = QStringLiteral("Text Format");
const QString Csv = QStringLiteral("Comma Delimited");
const QString Html = QStringLiteral("HTML Format");

// The log of 15 December 2026, 14:30:05.
const QByteArray TextHeader = "Activity Log - 12/15/2026 02:30:05 PM\r\n"
                              "\r\n"
                              "Record   Email Address                           Status         Detail\r\n"
                              "------   -------------                           ------         ------\r\n";

// GoogleTest destroys the fixture's members only after TearDown, so the log is closed while the
// scratch folder and the test clock still exist.
class ActivityLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The paths in the tests append "Logs" directly to this value, so it has to end with a
        // slash.
        app = scratch.makeAppFolder();
        // An empty folder name selects the default, the Logs folder below the program folder. It
        // undoes any folder an earlier test had set on the shared log.
        log.setLogsFolder(QString());
    }
    void TearDown() override
    {
        // Some tests end with a log still open. Without this close, the next test's open would go
        // on writing to that old file instead of starting its own. An empty format ends the log
        // without writing HTML closing lines.
        log.CloseActivityLog(QString());
        log.setLogsFolder(QString());
        setAppFolderOverride(QString());
    }
    // A missing Logs folder and an empty one both give an empty list, so comparing with an empty
    // list proves that no file was made, not that the folder is absent.
    QStringList logFiles() const { return QDir(app + QStringLiteral("Logs")).entryList(QDir::Files); }
    QByteArray logFile(const QString& name) const { return readAll(app + QStringLiteral("Logs/") + name); }

    Scratch scratch;
    // Starts at 14:30:05 on 15 December 2026, the moment in the expected headers and file names.
    // It moves within a test through advance and set.
    TestClock clock;
    QString app;
    // A reference to the one instance of the process, not a log of the fixture's own: whatever a
    // test changes here stays changed until it is reset.
    ActivityLog& log = ActivityLog::instance();
};

// The columns are 9, 40 and 15 characters wide, so the status starts at column 50 (9 + 40 + 1) and
// the detail at column 65. An empty detail still leaves the status padded: "Successful" is
// followed by 5 blanks before the line end.
TEST_F(ActivityLogTest, TextFormatWritesAlignedColumnsToAFileNamedByTheStartTime)
{
    log.OpenActivityLog(Text);
    EXPECT_EQ(log.currentFilePath(), app + QStringLiteral("Logs/Activity121526-143005.txt"));
    log.WriteActivityRow(1, QStringLiteral("Unknown"), QStringLiteral("Skipped"),
                         QStringLiteral("Email Address is Null"), Text);
    // The minus sign counts towards the width of the number column: "-7" gets 7 blanks, where "1"
    // gets 8.
    log.WriteActivityRow(-7, QStringLiteral("ann@example.com"), QStringLiteral("Successful"), QString(), Text);
    log.CloseActivityLog(Text);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(logFiles(), QStringList {QStringLiteral("Activity121526-143005.txt")});
    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005.txt")),
              TextHeader
                  + "1        Unknown                                 Skipped        Email Address is Null\r\n"
                    "-7       ann@example.com                         Successful     \r\n");
}

// One address length and the exact bytes expected after the header. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct ColumnCase
{
    const char* name;
    int addressLength;
    QByteArray row;
};

// GoogleTest finds this overload through the namespace of its argument and prints the case's name
// in messages instead of the object's raw bytes. It must stay in the same namespace as the struct.
void PrintTo(const ColumnCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from ActivityLogTest and make its members ambiguous.
class ActivityLogColumns : public ActivityLogTest, public ::testing::WithParamInterface<ColumnCase>
{
};

// A long address is never cut. It keeps its full length, and the columns after it return to their
// usual places on the next line.
TEST_P(ActivityLogColumns, ALongValuePushesTheNextColumnsToTheNextLine)
{
    log.OpenActivityLog(Text);
    log.WriteActivityRow(12, QString(GetParam().addressLength, QLatin1Char('a')), QStringLiteral("Failed"),
                         QStringLiteral("550 No such user"), Text);
    log.CloseActivityLog(Text);
    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005.txt")), TextHeader + GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ActivityLogColumns,
                         ::testing::Values(
                             // Ends at column 49: the status follows at column 50 on the same line.
                             ColumnCase {"Forty", 40,
                                         "12       " + QByteArray(40, 'a') + "Failed         550 No such user\r\n"},
                             // Column 50 is covered: a line break, then the status at column 50 of the next line.
                             ColumnCase {"FortyOne", 41,
                                         "12       " + QByteArray(41, 'a') + "\r\n" + QByteArray(49, ' ')
                                             + "Failed         550 No such user\r\n"},
                             ColumnCase {"Seventy", 70,
                                         "12       " + QByteArray(70, 'a') + "\r\n" + QByteArray(49, ' ')
                                             + "Failed         550 No such user\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActivityLogTest, ALongStatusPushesTheDetailToColumn65OfTheNextLine)
{
    log.OpenActivityLog(Text);
    log.WriteActivityRow(3, QStringLiteral("b@x.org"), QStringLiteral("Failed with a long status"), QStringLiteral("d"),
                         Text);
    log.CloseActivityLog(Text);
    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005.txt")),
              TextHeader + "3        b@x.org" + QByteArray(33, ' ') + "Failed with a long status\r\n"
                  + QByteArray(64, ' ') + "d\r\n");
}

// A comma or a double quote in a value makes the whole value quoted, and inner quotes are doubled.
// Blanks and colons do not. An empty detail leaves nothing after the last comma, so the row still
// has four fields.
TEST_F(ActivityLogTest, CommaDelimitedWritesPlainValuesAndQuotesOnlyThoseThatNeedIt)
{
    log.OpenActivityLog(Csv);
    log.WriteActivityRow(1, QStringLiteral("ann@example.com"), QStringLiteral("Successful"), QString(), Csv);
    log.WriteActivityRow(2, QStringLiteral("Unknown"), QStringLiteral("Skipped"),
                         QStringLiteral("Invalid Email Address: x y"), Csv);
    log.WriteActivityRow(3, QStringLiteral("Smith, J <j@x.org>"), QStringLiteral("Failed"),
                         QStringLiteral("Server said \"no\""), Csv);
    log.CloseActivityLog(Csv);
    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005.csv")),
              QByteArray("Record,Email Address,Status,Detail\r\n"
                         "1,ann@example.com,Successful,\r\n"
                         "2,Unknown,Skipped,Invalid Email Address: x y\r\n"
                         "3,\"Smith, J <j@x.org>\",Failed,\"Server said \"\"no\"\"\"\r\n"));
}

// The open writes everything down to the heading row, each row adds one tr block, and only the
// close ends the table and the document. The characters <, > and & are escaped while double quotes
// stay as they are, and an empty value becomes &nbsp; in its cell.
TEST_F(ActivityLogTest, HtmlFormatWritesATableWithEscapedValues)
{
    log.OpenActivityLog(Html);
    log.WriteActivityRow(1, QStringLiteral("ann@example.com"), QStringLiteral("Successful"), QString(), Html);
    log.WriteActivityRow(2, QStringLiteral("<script>@x.org"), QStringLiteral("Failed"),
                         QStringLiteral("5.1.1 <bob@x> & \"co\""), Html);
    log.CloseActivityLog(Html);
    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005.html")),
              QByteArray("<html>\r\n"
                         "<head>\r\n"
                         "<title>Activity Log - 12/15/2026 02:30:05 PM</title>\r\n"
                         "</head>\r\n"
                         "<body>\r\n"
                         "<H3>Activity Log - 12/15/2026 02:30:05 PM</H3>\r\n"
                         "<br><br>\r\n"
                         "<center>\r\n"
                         "<table border=1 cellPadding=2 cellSpacing=2 width='90%'>\r\n"
                         "<tr>\r\n"
                         "<td nowrap='nowrap'><b><u>Record</u></b></td>\r\n"
                         "<td nowrap='nowrap'><b><u>Email Address</u></b></td>\r\n"
                         "<td nowrap='nowrap'><b><u>Status</u></b></td>\r\n"
                         "<td nowrap='nowrap'><b><u>Detail</u></b></td>\r\n"
                         "</tr>\r\n"
                         "<tr>\r\n"
                         "<td nowrap='nowrap'>1</td>\r\n"
                         "<td nowrap='nowrap'>ann@example.com</td>\r\n"
                         "<td nowrap='nowrap'>Successful</td>\r\n"
                         "<td nowrap='nowrap'>&nbsp;</td>\r\n"
                         "</tr>\r\n"
                         "<tr>\r\n"
                         "<td nowrap='nowrap'>2</td>\r\n"
                         "<td nowrap='nowrap'>&lt;script&gt;@x.org</td>\r\n"
                         "<td nowrap='nowrap'>Failed</td>\r\n"
                         "<td nowrap='nowrap'>5.1.1 &lt;bob@x&gt; &amp; \"co\"</td>\r\n"
                         "</tr>\r\n"
                         "</table>\r\n"
                         "</center>\r\n"
                         "</body>\r\n"
                         "</html>\r\n"));
}

// The expected bytes are only the end of the file, not all of it. The Csv case begins with the
// header's line end, which also proves that the row starts on a line of its own.
struct DetailCase
{
    const char* name;
    QString format;
    QByteArray expectedRow;
};

void PrintTo(const DetailCase& c, std::ostream* os)
{
    *os << c.name;
}

class ActivityLogDetails : public ActivityLogTest, public ::testing::WithParamInterface<DetailCase>
{
};

// A CR LF pair becomes one blank, not two, and a lone LF also becomes one: "available\r\nclosing
// channel\nbye" is written as "available closing channel bye".
TEST_P(ActivityLogDetails, AFailureTextOfSeveralLinesIsWrittenOnOneLine)
{
    log.OpenActivityLog(GetParam().format);
    const QString path = log.currentFilePath();
    log.WriteActivityRow(4, QStringLiteral("c@x.org"), QStringLiteral("Failed"),
                         QStringLiteral("421 Service not available\r\nclosing channel\nbye"), GetParam().format);
    // The empty format keeps the HTML closing lines out, so the row is the last thing in the file
    // in all three formats and endsWith can find it.
    log.CloseActivityLog(QString());
    EXPECT_TRUE(readAll(path).endsWith(GetParam().expectedRow)) << readAll(path).constData();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ActivityLogDetails,
    ::testing::Values(DetailCase {"Text", Text,
                                  "4        c@x.org                                 Failed         "
                                  "421 Service not available closing channel bye\r\n"},
                      DetailCase {"Csv", Csv, "\r\n4,c@x.org,Failed,421 Service not available closing channel bye\r\n"},
                      DetailCase {
                          "Html", Html,
                          "<td nowrap='nowrap'>421 Service not available closing channel bye</td>\r\n</tr>\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value from the list holding line breaks, NUL or other control characters cannot split a row
// or forge one: every such character is a blank, in every cell and every format.
TEST_P(ActivityLogDetails, ControlCharactersInAnyCellAreWrittenAsBlanks)
{
    log.OpenActivityLog(GetParam().format);
    const QString path = log.currentFilePath();
    const QString forged = QStringLiteral("x@y.org\r\n9 f@x.org") + QChar(0) + QStringLiteral("\x1b") + QChar(0x2028)
        + QStringLiteral("e\rz\n");
    // Tab and vertical tab give two blanks after "Skipped". The form feed gives the one inside
    // "bad value", and U+0085, a line break in Unicode, the one after it.
    log.WriteActivityRow(5, forged, QStringLiteral("Skipped\t\v"), QStringLiteral("bad\fvalue") + QChar(0x85),
                         GetParam().format);
    log.CloseActivityLog(QString());
    const QByteArray file = readAll(path);
    const QByteArray rowStart = "5";
    // Searches for the last line end that is followed by the row's first characters, then skips
    // the 2 bytes of that line end, so the tail starts with the row itself. Record number 5 is
    // what the search for Text and CSV relies on.
    const QByteArray tail
        = file.mid(file.lastIndexOf("\r\n" + (GetParam().format == Html ? QByteArray("<tr>") : rowStart)) + 2);
    EXPECT_FALSE(file.contains('\0'));
    EXPECT_FALSE(file.contains('\x1b'));
    EXPECT_FALSE(file.contains('\t'));
    EXPECT_TRUE(tail.contains("x@y.org 9 f@x.org   e z ")) << tail.constData();
    EXPECT_TRUE(tail.contains("Skipped  ")) << tail.constData();
    EXPECT_TRUE(tail.contains("bad value ")) << tail.constData();
    // The row stays the one row the format writes: one line in Text and CSV.
    if (GetParam().format != Html) {
        EXPECT_EQ(tail.count("\r\n"), 1) << tail.constData();
        EXPECT_EQ(tail.count('\n'), 1) << tail.constData();
        EXPECT_EQ(tail.count('\r'), 1) << tail.constData();
    } else {
        // An HTML row takes six lines: the opening tr, four cells and the closing tr. The close
        // with an empty format adds none, so a seventh could only come from a value.
        EXPECT_EQ(tail.count('\n'), 6) << tail.constData();
        EXPECT_EQ(tail.count('\r'), 6) << tail.constData();
    }
}

class ActivityLogNoFormat : public ActivityLogTest, public ::testing::WithParamInterface<const char*>
{
};

// With an unknown name the open leaves the log closed and makes no file. The row and the close
// that follow must then do nothing, and must not open a log themselves.
TEST_P(ActivityLogNoFormat, WritesNothingAtAll)
{
    const QString format = QString::fromUtf8(GetParam());
    log.OpenActivityLog(format);
    EXPECT_FALSE(log.isOpen());
    log.WriteActivityRow(1, QStringLiteral("a@x.org"), QStringLiteral("Successful"), QString(), format);
    log.CloseActivityLog(format);
    EXPECT_EQ(logFiles(), QStringList());
}

// Several of these differ from a real name only in letter case or by one blank at either end, so a
// comparison that trims or ignores case would fail here.
INSTANTIATE_TEST_SUITE_P(Names, ActivityLogNoFormat,
                         ::testing::Values("", "text format", "HTML format", "Text Format ", " Comma Delimited",
                                           "CSV"));

// The file name has a resolution of one second, so a second run within it appends a complete
// document of its own, header included, to the same file.
TEST_F(ActivityLogTest, TwoRunsInTheSameSecondShareOneFile)
{
    log.OpenActivityLog(Html);
    log.WriteActivityRow(1, QStringLiteral("a@x.org"), QStringLiteral("Successful"), QString(), Html);
    log.CloseActivityLog(Html);
    const QByteArray first = logFile(QStringLiteral("Activity121526-143005.html"));
    // 400 ms later the clock still shows second 05. The 600 ms added further down complete the
    // full second and give the name ending in 143006.
    clock.advance(std::chrono::milliseconds(400));
    log.OpenActivityLog(Html);
    log.CloseActivityLog(Html);
    EXPECT_EQ(logFiles(), QStringList {QStringLiteral("Activity121526-143005.html")});
    const QByteArray both = logFile(QStringLiteral("Activity121526-143005.html"));
    // The second run's header follows the first run's closing lines.
    ASSERT_TRUE(both.startsWith(first));
    EXPECT_TRUE(first.endsWith("</html>\r\n"));
    EXPECT_TRUE(both.mid(first.size()).startsWith("<html>\r\n<head>\r\n"));

    // A run one second later gets a file of its own.
    clock.advance(std::chrono::milliseconds(600));
    // This log stays open at the end of the test; TearDown closes it.
    log.OpenActivityLog(Html);
    EXPECT_EQ(log.currentFilePath(), app + QStringLiteral("Logs/Activity121526-143006.html"));
}

// Another process on the same program folder started a run in the same second: its file is left
// alone and this run takes the next free name; later runs of this process in that second
// continue this process's file.
TEST_F(ActivityLogTest, AFileAnotherProcessCreatedInTheSameSecondIsLeftAlone)
{
    // Opening a QFile does not create folders, and no log has been opened yet that could have made
    // this one.
    QDir().mkpath(app + QStringLiteral("Logs"));
    const QString other = app + QStringLiteral("Logs/Activity121526-143005.csv");
    // Plays the part of the other process: the file is made without the log's knowledge and stays
    // open for the whole test.
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::WriteOnly));
    otherFile.write("Record,Email Address,Status,Detail\r\n");
    // Without the flush the header could still sit in QFile's buffer and not on disk while the log
    // picks its name.
    otherFile.flush();

    log.OpenActivityLog(Csv);
    EXPECT_EQ(log.currentFilePath(), app + QStringLiteral("Logs/Activity121526-143005-2.csv"));
    log.WriteActivityRow(1, QStringLiteral("a@x.org"), QStringLiteral("Successful"), QString(), Csv);
    log.CloseActivityLog(Csv);
    // The other run goes on writing its own file meanwhile; a third run takes "-3".
    otherFile.write("1,z@x.org,Successful,\r\n");
    otherFile.flush();
    // NewOnly fails if the file already exists, so the assertion also proves that this process has
    // not used "-3" itself.
    QFile third(app + QStringLiteral("Logs/Activity121526-143005-3.csv"));
    ASSERT_TRUE(third.open(QIODevice::WriteOnly | QIODevice::NewOnly));

    clock.advance(std::chrono::milliseconds(300));
    log.OpenActivityLog(Csv);
    // The log returns to the file it made in this second. A fresh search for a free name would
    // have ended at "-4", since the plain name, "-2" and "-3" are all taken.
    EXPECT_EQ(log.currentFilePath(), app + QStringLiteral("Logs/Activity121526-143005-2.csv"));
    log.WriteActivityRow(1, QStringLiteral("b@x.org"), QStringLiteral("Successful"), QString(), Csv);
    log.CloseActivityLog(Csv);

    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005.csv")),
              QByteArray("Record,Email Address,Status,Detail\r\n1,z@x.org,Successful,\r\n"));
    // Both runs of this process follow each other in one file, each with its own header line.
    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005-2.csv")),
              QByteArray("Record,Email Address,Status,Detail\r\n1,a@x.org,Successful,\r\n"
                         "Record,Email Address,Status,Detail\r\n1,b@x.org,Successful,\r\n"));
    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005-3.csv")), QByteArray());
}

// The file name is fixed by the first open. The second open a minute later makes no file for
// 14:31:05; it only writes another header into the file that is already open.
TEST_F(ActivityLogTest, OpeningWhileALogIsOpenWritesToTheOpenFile)
{
    log.OpenActivityLog(Csv);
    log.WriteActivityRow(1, QStringLiteral("a@x.org"), QStringLiteral("Successful"), QString(), Csv);
    // The run ended without closing its log; the next run starts a minute later.
    clock.advance(std::chrono::minutes(1));
    log.OpenActivityLog(Csv);
    log.WriteActivityRow(1, QStringLiteral("b@x.org"), QStringLiteral("Successful"), QString(), Csv);
    log.CloseActivityLog(Csv);
    EXPECT_EQ(logFiles(), QStringList {QStringLiteral("Activity121526-143005.csv")});
    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005.csv")),
              QByteArray("Record,Email Address,Status,Detail\r\n"
                         "1,a@x.org,Successful,\r\n"
                         "Record,Email Address,Status,Detail\r\n"
                         "1,b@x.org,Successful,\r\n"));
}

// The file is read through a separate handle before any close, so the test passes only if each row
// has left the log's buffers by the time WriteActivityRow returns.
TEST_F(ActivityLogTest, EachRowReachesTheFileAsItIsWritten)
{
    log.OpenActivityLog(Text);
    const QString path = log.currentFilePath();
    log.WriteActivityRow(1, QStringLiteral("a@x.org"), QStringLiteral("Successful"), QString(), Text);
    log.WriteActivityRow(2, QStringLiteral("b@x.org"), QStringLiteral("Failed"), QStringLiteral("timeout"), Text);
    // Read while the log is still open, as after a crash.
    const QByteArray onDisk = readAll(path);
    EXPECT_TRUE(onDisk.startsWith(TextHeader));
    EXPECT_TRUE(onDisk.endsWith("timeout\r\n")) << onDisk.constData();
}

// The format passed to the open decides the file's extension and header only. Each row follows the
// format passed with it, so the row with the unknown name "none" is dropped and the HTML row lands
// as tr markup in the CSV file.
TEST_F(ActivityLogTest, TheRowFormatIsTheOneNamedAtThatMoment)
{
    log.OpenActivityLog(Csv);
    log.WriteActivityRow(1, QStringLiteral("a@x.org"), QStringLiteral("Successful"), QString(), Csv);
    log.WriteActivityRow(2, QStringLiteral("b@x.org"), QStringLiteral("Successful"), QString(), QStringLiteral("none"));
    log.WriteActivityRow(3, QStringLiteral("c@x.org"), QStringLiteral("Successful"), QString(), Html);
    log.CloseActivityLog(Csv); // not HTML at the close: no closing lines
    EXPECT_EQ(logFile(QStringLiteral("Activity121526-143005.csv")),
              QByteArray("Record,Email Address,Status,Detail\r\n"
                         "1,a@x.org,Successful,\r\n"
                         "<tr>\r\n<td nowrap='nowrap'>3</td>\r\n<td nowrap='nowrap'>c@x.org</td>\r\n"
                         "<td nowrap='nowrap'>Successful</td>\r\n<td nowrap='nowrap'>&nbsp;</td>\r\n</tr>\r\n"));
}

TEST_F(ActivityLogTest, ALogThatCannotBeWrittenIsSkippedSilently)
{
    // A logs folder that cannot exist: a plain file stands in its way.
    scratch.write(QStringLiteral("blocked"), "x");
    // A folder cannot be created below a plain file, so making the logs folder fails whatever
    // rights the user has.
    log.setLogsFolder(scratch.file(QStringLiteral("blocked/Logs")));
    log.OpenActivityLog(Text);
    EXPECT_FALSE(log.isOpen());
    log.WriteActivityRow(1, QStringLiteral("a@x.org"), QStringLiteral("Successful"), QString(), Text);
    log.CloseActivityLog(Text);
    EXPECT_EQ(log.currentFilePath(), QString());
    // Rows and a close without an open log do nothing either.
    log.setLogsFolder(QString());
    // The folder is usable again here, but a failed open is not retried by a later row: without a
    // new open no file appears. The close names HTML, the format that would otherwise write
    // closing lines.
    log.WriteActivityRow(1, QStringLiteral("a@x.org"), QStringLiteral("Successful"), QString(), Text);
    log.CloseActivityLog(Html);
    EXPECT_EQ(logFiles(), QStringList());
}

// Three threads write through the one log at once: a std::thread, a QThread and the test's own.
// Their rows may interleave in any order, so only the wholeness of each line is checked.
TEST_F(ActivityLogTest, RowsFromSeveralThreadsStayWhole)
{
    log.OpenActivityLog(Csv);
    const QString path = log.currentFilePath();
    constexpr int Rows = 100;
    auto writeRows = [this](int thread) {
        for (int i = 0; i < Rows; ++i) {
            log.WriteActivityRow(thread * 1000 + i, QStringLiteral("t%1@x.org").arg(thread),
                                 QStringLiteral("Successful"), QStringLiteral("detail of row %1").arg(i), Csv);
        }
    };
    std::thread a(writeRows, 1);
    QThread* b = QThread::create(writeRows, 2);
    b->start();
    writeRows(3);
    // Both threads must have finished before the close, since rows written after it would be
    // dropped and the line count would be short.
    a.join();
    b->wait();
    // QThread::create hands ownership to the caller, and a QThread must not be destroyed while it
    // still runs, so the delete comes after wait.
    delete b;
    log.CloseActivityLog(Csv);
    const QList<QByteArray> lines = readAll(path).split('\n');
    ASSERT_EQ(lines.size(), 1 + 3 * Rows + 1); // header, rows, and the empty rest after the last line end
    for (int i = 1; i <= 3 * Rows; ++i) {
        const QList<QByteArray> fields = lines.at(i).split(',');
        // None of the written values holds a comma, so a plain split gives exactly four fields
        // unless two rows ran into each other.
        ASSERT_EQ(fields.size(), 4) << lines.at(i).constData();
        const int number = fields.at(0).toInt();
        EXPECT_EQ(fields.at(1), QStringLiteral("t%1@x.org").arg(number / 1000).toUtf8());
        // Splitting at the LF leaves the CR of each line end attached to the last field, so the
        // expected text carries it too.
        EXPECT_EQ(fields.at(3), QStringLiteral("detail of row %1\r").arg(number % 1000).toUtf8());
    }
}

// One time of day with its two written forms: the stamp used inside the log and the name of the
// file.
struct StampCase
{
    const char* name;
    QTime time;
    const char* stamp;
    const char* fileName;
};

void PrintTo(const StampCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogStamps : public ActivityLogTest, public ::testing::WithParamInterface<StampCase>
{
};

TEST_P(LogStamps, UseTwelveHourTimeInsideAndTwentyFourHourTimeInTheName)
{
    // The fixture's usual start time is replaced before the open, because the name is taken from
    // the time at which the log is opened.
    clock.set(QDateTime(QDate(2027, 1, 2), GetParam().time));
    log.OpenActivityLog(Csv);
    log.CloseActivityLog(Csv);
    EXPECT_EQ(logStamp(clock.now()), QString::fromLatin1(GetParam().stamp));
    EXPECT_EQ(logFiles(), QStringList {QString::fromLatin1(GetParam().fileName)});
}

// Midnight and noon are the hours where the two forms part most: 00:05:09 reads 12:05:09 AM inside
// but 000509 in the name, and 12:00:00 is PM, not AM. The date 2 January shows that month comes
// before day and that both keep their leading zero.
INSTANTIATE_TEST_SUITE_P(
    Times, LogStamps,
    ::testing::Values(StampCase {"Midnight", QTime(0, 5, 9), "01/02/2027 12:05:09 AM", "Activity010227-000509.csv"},
                      StampCase {"Morning", QTime(9, 3, 4), "01/02/2027 09:03:04 AM", "Activity010227-090304.csv"},
                      StampCase {"Noon", QTime(12, 0, 0), "01/02/2027 12:00:00 PM", "Activity010227-120000.csv"},
                      StampCase {"Evening", QTime(23, 59, 59), "01/02/2027 11:59:59 PM", "Activity010227-235959.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

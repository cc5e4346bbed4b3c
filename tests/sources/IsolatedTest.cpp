/*
 * Runs jobs in a separate reader process and checks what the caller gets back: whole answers, the
 * job's own failures, and the failures that stand for a crash, a timeout, a cancel or a program
 * that cannot start. The fixture points BRV_READER_PATH at a test reader before a test and unsets
 * it afterwards, so the process environment is state the tests share. Some tests call runIsolated
 * for a single answer, others use an IsolatedStream, and the last two reach the reader through the
 * ordinary listing and record calls.
 */
#include "sources/Isolated.h"

#include "SourceTestUtil.h"

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// The failure texts expected below begin with this name, its first letter capitalised.
const QString What = QStringLiteral("test reader");

// The tests' reader, with jobs that answer, fail, crash, hang and print.
class Isolated : public ::testing::Test
{
protected:
    void SetUp() override { qputenv("BRV_READER_PATH", BRV_BIN_DIR "/brv_test_reader"); }
    void TearDown() override
    {
        // The environment outlives a test, so both variables are cleared here; a log path left set
        // would reach the readers of later tests in the same process.
        qunsetenv("BRV_READER_PATH");
        qunsetenv("BRV_TEST_READER_LOG");
    }
};
} // namespace

TEST_F(Isolated, AnswersAndFailuresComeBackWhole)
{
    // More than a pipe holds at once.
    auto value = runIsolated(QStringLiteral("test-repeat"), {QStringLiteral("x"), QStringLiteral("300000")}, 10s, What);
    ASSERT_TRUE(value) << value.error().description.toStdString();
    EXPECT_EQ(*value, QByteArray(300000, 'x'));

    // Number and text travel to the job as arguments and must come back unchanged; the accented
    // letter shows that the encoding survives both ways.
    auto failure = runIsolated(QStringLiteral("test-fail"),
                               {QString::number(ErrorNumber::NoSuchTable), QStringLiteral("no \u00e9")}, 10s, What);
    EXPECT_FAILS_WITH(failure, ErrorNumber::NoSuchTable);
    EXPECT_EQ(failure.error().description, QStringLiteral("no \u00e9"));

    // A job the reader does not know, or given the wrong arguments, is refused by the reader.
    EXPECT_FAILS_WITH(runIsolated(QStringLiteral("no-such-job"), {}, 10s, What), ErrorNumber::CannotOpen);
    auto wrong = runIsolated(QStringLiteral("test-repeat"), {QStringLiteral("x")}, 10s, What);
    EXPECT_FAILS_WITH(wrong, ErrorNumber::CannotOpen);
    EXPECT_TRUE(wrong.error().description.contains(QStringLiteral("test-repeat")));
}

TEST_F(Isolated, ACrashOrAHangEndsOnlyTheReader)
{
    auto crashed = runIsolated(QStringLiteral("test-crash"), {}, 10s, What);
    EXPECT_FAILS_WITH(crashed, ErrorNumber::CannotOpen);
    EXPECT_EQ(crashed.error().description,
              QStringLiteral("The test reader failed on this file; it is damaged or not of the expected kind."));

    const auto start = std::chrono::steady_clock::now();
    auto hung = runIsolated(QStringLiteral("test-sleep"), {}, 1s, What);
    EXPECT_FAILS_WITH(hung, ErrorNumber::CannotOpen);
    EXPECT_EQ(hung.error().description,
              QStringLiteral("The test reader did not answer within 1 seconds; the file is probably damaged."));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // A listing whose inputs changed is abandoned at once.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    // The thread holds its own shared_ptr to the flag. It sets it after about 200 ms of a 30 s
    // limit, so an end within 5 s with Cancelled, not the CannotOpen of a timeout, shows that the
    // flag was noticed.
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(200ms);
        cancel->store(true);
    });
    const auto begun = std::chrono::steady_clock::now();
    auto abandoned = runIsolated(QStringLiteral("test-sleep"), {}, 30s, What, cancel);
    // Joined before the checks, because destroying a joinable std::thread ends the whole program.
    canceller.join();
    EXPECT_FAILS_WITH(abandoned, ErrorNumber::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);

    // A stream dropped while the reader still works stops the reader.
    const auto dropped = std::chrono::steady_clock::now();
    {
        // The inner scope destroys the stream inside the measured time, without next() having been
        // called.
        auto stream = IsolatedStream::start(QStringLiteral("test-sleep"), {}, What, 30s);
        ASSERT_TRUE(stream);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, 5s);
}

TEST_F(Isolated, WhatALibraryPrintsDoesNotMixWithTheMessages)
{
    auto stream = IsolatedStream::start(QStringLiteral("test-print"), {}, What, 10s);
    ASSERT_TRUE(stream);
    QList<QByteArray> messages;
    while (true) {
        // next() has three outcomes: an error, an empty optional at the end of the stream, or a
        // message. Hence one dereference to test for the end and two to reach the bytes.
        auto m = (*stream)->next();
        ASSERT_TRUE(m) << m.error().description.toStdString();
        if (!*m) {
            break;
        }
        messages << **m;
    }
    EXPECT_EQ(messages, (QList<QByteArray> {"first", "second"}));
}

TEST_F(Isolated, TheReaderHoldsNoDescriptorOfTheProgram)
{
    // A descriptor opened without close-on-exec (by a library, say) stays with the program.
    Scratch s;
    const QString file = s.write(QStringLiteral("held open"), "x");
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The job reports what this number refers to in the reader. The number may be in use there for
    // something else, so the check is only that it is not this file.
    auto target = runIsolated(QStringLiteral("test-descriptor"), {QString::number(fd)}, 10s, What);
    ::close(fd);
    ASSERT_TRUE(target) << target.error().description.toStdString();
    EXPECT_NE(*target, QFile::encodeName(file));
    // The job does see its own descriptors.
    auto input = runIsolated(QStringLiteral("test-descriptor"), {QStringLiteral("0")}, 10s, What);
    // Descriptor 0 is standard input, which Linux shows as "pipe:" and an inode number. It proves
    // that the job can report an open descriptor, so the check above does not pass merely because
    // it sees none.
    ASSERT_TRUE(input);
    EXPECT_TRUE(input->startsWith("pipe:")) << input->constData();
}

TEST_F(Isolated, AReaderThatCannotBeStartedFailsReadably)
{
    Scratch s;
    // This path exists but holds text, the other does not exist at all; both must give the same
    // kind of failure, naming the path.
    const QString notAProgram = s.write(QStringLiteral("brevanto-reader"), "plain text");
    for (const QString& path : {s.file(QStringLiteral("missing")), notAProgram}) {
        qputenv("BRV_READER_PATH", path.toLocal8Bit());
        auto listed = ListTables(excelProject(testDataPath(QStringLiteral("xls/calamine_issue444.xls")), {}, true));
        EXPECT_FAILS_WITH(listed, ErrorNumber::CannotOpen);
        EXPECT_TRUE(listed.error().description.startsWith(QStringLiteral("The Excel reader cannot be started: ")))
            << listed.error().description.toStdString();
        EXPECT_TRUE(listed.error().description.contains(path)) << listed.error().description.toStdString();
    }
}

TEST_F(Isolated, ADatabasePasswordNeverShowsOnTheReadersCommandLineOrEnvironment)
{
    Scratch s;
    const QString log = s.file(QStringLiteral("starts.log"));
    qputenv("BRV_TEST_READER_LOG", log.toLocal8Bit());
    const QString file = testDataPath(QStringLiteral("mdb/mdbreader_V2003_with-password.mdb"));
    const RunResult r = readAllRecords(accessProject(file, QStringLiteral("Table1"), QStringLiteral("password")));
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.rows.size(), 3u);
    // The refused login still starts a reader, so a wrong password is covered by the log as well
    // as a right one.
    EXPECT_FAILS_WITH(ListTables(accessProject(file, {}, QStringLiteral("Wr0ng;S3cret"))), ErrorNumber::LoginFailed);

    const QByteArray starts = readAll(log);
    // Fields, open, count, records and the listing: each a reader of its own, named by its job.
    for (const char* job : {"access-fields", "access-open", "access-count", "access-records", "access-tables"}) {
        // The NUL after the name makes the match end where the logged string ends, so a longer job
        // name with the same beginning does not count.
        EXPECT_TRUE(starts.contains(QByteArray(job) + '\0')) << job;
    }
    // The database's file name contains this word too, so a logged path would also fail the check.
    EXPECT_FALSE(starts.contains("password"));
    EXPECT_FALSE(starts.contains("Wr0ng;S3cret"));
    EXPECT_FALSE(starts.contains(QFile::encodeName(file))); // no argument at all is on the command line
}

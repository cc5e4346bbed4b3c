#include "SendRunTestSupport.h"
#include "support/SmtpTestServer.h"
#include "support/TestClock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The activity log of a run, Text Format, as its lines.
QStringList textLogLines(const QString& app)
{
    const QStringList files = QDir(app + QStringLiteral("Logs"))
                                  .entryList(QStringList {QStringLiteral("Activity*.txt")}, QDir::Files, QDir::Name);
    if (files.size() != 1) {
        ADD_FAILURE() << "expected one activity log, found " << files.size();
        return {};
    }
    return QString::fromUtf8(readAll(app + QStringLiteral("Logs/") + files.first())).split(QStringLiteral("\r\n"));
}

// A To value from the list holding CR LF, NUL and other control characters cannot split the
// row of its record or forge one: the log keeps one line per record.
TEST_F(SendRunFixture, ControlCharactersInListValuesCannotForgeActivityLogRows)
{
    m_settings.logFormat = QStringLiteral("Text Format");
    QByteArray csv = "Email,First\r\n\"a@x.org\r\n2        f@x.org\",A\r\n";
    csv += QByteArray("\"b@x.org") + QByteArray(1, '\0') + "\x1b\rforged\",B\r\n";
    setList(csv);

    send(1);

    const QStringList lines = textLogLines(m_app);
    ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.at(4).startsWith(QStringLiteral("1        a@x.org 2        f@x.org                Failed")))
        << lines.at(4).toStdString();
    EXPECT_TRUE(lines.at(5).startsWith(QStringLiteral("2        b@x.org   forged"))) << lines.at(5).toStdString();
    EXPECT_EQ(lines.at(6), QString());
    for (const QString& line : lines) {
        for (QChar c : line) {
            EXPECT_NE(c.category(), QChar::Other_Control) << line.toStdString();
        }
    }
}

// Two runs on one program folder in the same second (the window and a scheduled send): each has
// an activity log of its own; the other run's file is never written to.
TEST_F(SendRunFixture, TwoRunsOfTwoProcessesInTheSameSecondWriteTwoActivityLogs)
{
    const TestClock clock;
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    m_settings.smtpServer = server.address();
    setList("Email,First\r\nann@example.com,Ann\r\n");
    // The other process's run took the second's name a moment ago and is still writing.
    QDir().mkpath(m_app + QStringLiteral("Logs"));
    QFile other(m_app + QStringLiteral("Logs/Activity121526-143005.csv"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("Record,Email Address,Status,Detail\r\n");
    other.flush();

    send(1);
    other.write("1,zed@example.com,Successful,\r\n");
    other.close();

    EXPECT_EQ(
        QDir(m_app + QStringLiteral("Logs"))
            .entryList(QStringList {QStringLiteral("Activity*")}, QDir::Files, QDir::Name),
        (QStringList {QStringLiteral("Activity121526-143005-2.csv"), QStringLiteral("Activity121526-143005.csv")}));
    EXPECT_EQ(readAll(m_app + QStringLiteral("Logs/Activity121526-143005.csv")),
              QByteArray("Record,Email Address,Status,Detail\r\n1,zed@example.com,Successful,\r\n"));
    EXPECT_EQ(readAll(m_app + QStringLiteral("Logs/Activity121526-143005-2.csv")),
              QByteArray("Record,Email Address,Status,Detail\r\n1,ann@example.com,Successful,\r\n"));
}

// An attachment that was a file when the mailing was checked and is a FIFO by the time it is read
// fails its record with a reason; nothing waits for a writer. A writer stands ready on the FIFO:
// a run that opened it would read an empty attachment and send it.
TEST_F(SendRunFixture, AnAttachmentThatIsNoLongerARegularFileFailsItsRecord)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    m_settings.smtpServer = server.address();
    const QString fifo = m_scratch.file(QStringLiteral("report.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    m_project.message.attachments = QStringList {fifo};
    setList("Email,First\r\nann@example.com,Ann\r\nbob@example.com,Bob\r\n");
    std::thread writer([&fifo] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    });

    const SendSummary summary = send(1);
    // Lets the writer go if the run never opened the FIFO.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(reader);

    EXPECT_EQ(summary.failed, 2);
    EXPECT_EQ(summary.sent, 0);
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 2);
    for (const QString& row : rows) {
        EXPECT_TRUE(row.contains(QStringLiteral(",Failed,")) && row.contains(QStringLiteral("is not a regular file")))
            << row.toStdString();
    }
}

// A message larger than [SMTP] MaxMessageSize fails its record before anything is read or built;
// the records around it go out.
TEST_F(SendRunFixture, AMessageLargerThanTheLimitFailsItsRecordAndTheRunGoesOn)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    m_settings.smtpServer = server.address();
    m_settings.maxMessageSize = 1000;
    // 600 bytes are 800 characters of base64 in 11 lines: with the texts about 900 bytes.
    m_project.message.attachments = QStringList {m_scratch.write(QStringLiteral("a.bin"), QByteArray(600, 'x'))};
    setList("Email,First\r\nann@example.com,Ann\r\nbob@example.com," + QByteArray(100, 'B')
            + "\r\ncid@example.com,Cid\r\n");

    const SendSummary summary = send(1);

    EXPECT_EQ(summary.sent, 2);
    EXPECT_EQ(summary.failed, 1);
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(0), QStringLiteral("1,ann@example.com,Successful,"));
    EXPECT_TRUE(rows.at(1).startsWith(QStringLiteral("2,bob@example.com,Failed,The message would be at least ")))
        << rows.at(1).toStdString();
    EXPECT_TRUE(rows.at(1).endsWith(QStringLiteral(" bytes; [SMTP] MaxMessageSize allows 1000.")))
        << rows.at(1).toStdString();
    EXPECT_EQ(rows.at(2), QStringLiteral("3,cid@example.com,Successful,"));
    EXPECT_EQ(server.messages().size(), 2);
}

// A file whose content does not match its size as it is read (here one of the system's files that
// report no size and yet hold text, as a file being rewritten would) is read again, then fails
// its record rather than sending what was read.
TEST_F(SendRunFixture, AnAttachmentThatChangesWhileItIsReadFailsItsRecord)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    m_settings.smtpServer = server.address();
    m_project.message.attachments = QStringList {QStringLiteral("/proc/self/stat")};
    setList("Email,First\r\nann@example.com,Ann\r\n");

    const SendSummary summary = send(1);

    EXPECT_EQ(summary.failed, 1);
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 1);
    // The reason holds quotes, so the CSV field is quoted.
    EXPECT_EQ(rows.first(),
              QStringLiteral("1,ann@example.com,Failed,\"The file \"\"/proc/self/stat\"\" cannot be "
                             "attached: the attachment changed while it was read\""));
    EXPECT_TRUE(server.messages().isEmpty());
}

// A row whose values bring in tokens that later values replace again would grow its text to
// hundreds of megabytes: the record fails before that is built, and the run goes on.
TEST_F(SendRunFixture, AMergeThatWouldExplodeFailsItsRecordAndTheRunGoesOn)
{
    SmtpTestServer server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    m_settings.smtpServer = server.address();
    m_project.fieldMap[Role::LastName] = QStringLiteral("Last");
    m_project.message.subject = QStringLiteral("News");
    m_project.message.textBody = QStringLiteral("Dear ~FIRSTNAME~ ~LASTNAME~");
    QByteArray first;
    QByteArray last;
    for (int i = 0; i < 4000; ++i) {
        first += "~LASTNAME~";
        last += "~OTHER1~";
    }
    setList("Email,First,Last\r\nann@example.com,Ann,Lee\r\nbob@example.com," + first + "," + last
            + "\r\ncid@example.com,Cid,Ray\r\n");

    const SendSummary summary = send(1);

    EXPECT_EQ(summary.sent, 2);
    EXPECT_EQ(summary.failed, 1);
    const QStringList rows = activityRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(0), QStringLiteral("1,ann@example.com,Successful,"));
    EXPECT_EQ(
        rows.at(1),
        QStringLiteral("2,bob@example.com,Failed,The merged text body would be longer than 10485760 characters."));
    EXPECT_EQ(rows.at(2), QStringLiteral("3,cid@example.com,Successful,"));
}

// Memory that runs out outside any one message (here while the run sets up its connection) ends
// the run with a readable reason in the summary and the error log, never "std::bad_alloc".
TEST_F(SendRunFixture, RunningOutOfMemoryEndsTheRunWithAReadableReason)
{
    m_settings.smtpServer = QStringLiteral("127.0.0.1:25");
    m_mailFactory = [](const MailOptions&) -> std::unique_ptr<MailComponent> { throw std::bad_alloc(); };
    setList("Email,First\r\nann@example.com,Ann\r\n");

    const SendSummary summary = send(1);

    ASSERT_TRUE(summary.failure.has_value());
    EXPECT_EQ(summary.failure->description, QStringLiteral("The run ran out of memory."));
    EXPECT_EQ(summary.sent, 0);
    EXPECT_EQ(errorEntries(QStringLiteral("ProcessRecords")), 1);
    EXPECT_TRUE(readAll(errorLogPath()).contains("The run ran out of memory."));
}

} // namespace

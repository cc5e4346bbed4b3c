#include "logs/SendJournal.h"
#include "projects/ProfileFile.h"
#include "projects/ProjectFile.h"
#include "support/QtPrinters.h"
#include "support/Scratch.h"
#include "support/SmtpTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QSet>

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

// A mailing of this many records, killed this many times at moments spread over the run.
constexpr int Records = 1000;
constexpr int Kills = 10;
// The send run's connections, and how many messages each has on the wire at most: against a server
// that pipelines, one whose end is still unanswered and the next, whose commands went out with
// that end.
constexpr int Connections = 2;
constexpr int OnTheWire = 2 * Connections;

bool usable(int n)
{
    return n % 97 != 0; // every 97th record has an address the run skips
}

QString addressOf(int n)
{
    return usable(n) ? QStringLiteral("r%1@example.com").arg(n) : QStringLiteral("r%1-at-example.com").arg(n);
}

// brevanto-cli as its own process, killed at a moment of the test's choosing.
class CliProcess
{
public:
    CliProcess(const QString& app, const QStringList& args)
    {
        m_process.start(QStringLiteral(BRV_BIN_DIR "/brevanto-cli"),
                        QStringList {QStringLiteral("--app-folder"), app} + args);
        m_process.waitForStarted();
    }
    ~CliProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
            m_process.waitForFinished(10000);
        }
    }

    // Waits until the counter shows record `number` settled, or the run ends; then kills it. True
    // when it was killed while it ran.
    bool killAfter(int number)
    {
        const QByteArray mark = QStringLiteral("(%1 of %2 Complete)").arg(number).arg(Records).toUtf8();
        QElapsedTimer timer;
        timer.start();
        while (!m_err.contains(mark) && m_process.state() != QProcess::NotRunning && timer.elapsed() < 120000) {
            m_process.waitForReadyRead(50);
            m_err += m_process.readAllStandardError();
        }
        return killNow();
    }
    bool killNow()
    {
        const bool running = m_process.state() != QProcess::NotRunning;
        if (running) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        }
        m_process.waitForFinished(30000);
        m_err += m_process.readAllStandardError();
        return running && m_process.exitStatus() == QProcess::CrashExit;
    }
    int finish()
    {
        m_process.waitForFinished(300000);
        m_err += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QString err() const { return QString::fromUtf8(m_err); }

private:
    QProcess m_process;
    QByteArray m_err;
};

class CliKillTest : public ::testing::Test
{
protected:
    // A fresh program folder and mailing for one run.
    void prepare(const QString& server)
    {
        m_scratch = std::make_unique<Scratch>();
        m_app = m_scratch->makeAppFolder();
        const QString ini = m_app + QStringLiteral("Brevanto.ini");
        WriteProfileString(QStringLiteral("LOGFILE"), QStringLiteral("Format"), QStringLiteral("Comma Delimited"), ini);
        WriteProfileString(QStringLiteral("SMTP"), QStringLiteral("Server"), server, ini);
        QByteArray csv = "Email,Number\r\n";
        for (int n = 1; n <= Records; ++n) {
            csv += (addressOf(n) + QLatin1Char(',') + QString::number(n) + QStringLiteral("\r\n")).toUtf8();
        }
        MailingProject project;
        project.source.sourceType = SourceType::TextCsv;
        project.source.textHasHeaders = 1;
        project.source.textFile = m_scratch->write(QStringLiteral("list.csv"), csv);
        project.fieldMap[Role::To] = QStringLiteral("Email");
        project.fieldMap[Role::Other1] = QStringLiteral("Number");
        project.message.fromOverride = QStringLiteral("news@example.org");
        project.message.subject = QStringLiteral("Record ~OTHER1~");
        project.message.textBody = QStringLiteral("This is record ~OTHER1~ for ~TO~.");
        project.message.logActivity = 1;
        m_project = m_app + QStringLiteral("Projects/mailing.brv");
        ASSERT_TRUE(saveProject(m_project, project).has_value());
    }

    // The journal of the project's last run.
    QString journalPath() const
    {
        const std::optional<JournalInfo> last = SendJournal::lastRunOf(m_app + QStringLiteral("Logs"), m_project);
        return last ? last->path : QString();
    }

    // The records the journal holds as possibly delivered.
    QSet<int> possiblyDelivered() const
    {
        QSet<int> out;
        const QString path = journalPath();
        if (path.isEmpty()) {
            return out;
        }
        const Result<QList<JournalRecord>> records = SendJournal::recordsOf(path);
        EXPECT_TRUE(records.has_value());
        for (const JournalRecord& r : records.value_or(QList<JournalRecord>())) {
            if (r.outcome == JournalOutcome::PossiblyDelivered) {
                out.insert(r.number);
            }
        }
        return out;
    }

    // Resumes the run (sending the possibly delivered again) until it has finished; when the kill
    // came before the journal held anything to resume, nothing was sent and the run starts over.
    void resume(const std::function<void(CliProcess&)>& during = {})
    {
        CliProcess cli(m_app,
                       {QStringLiteral("send"), m_project, QStringLiteral("--resume"),
                        QStringLiteral("--resend-unknown"), QStringLiteral("--yes")});
        if (during) {
            during(cli);
            return;
        }
        const int rc = cli.finish();
        if (rc == 6 && cli.err().contains(QStringLiteral("No unfinished run of"))) {
            std::optional<JournalInfo> info;
            if (!journalPath().isEmpty()) {
                info = SendJournal::inspect(journalPath()).value_or(JournalInfo());
            }
            ASSERT_TRUE(!info || !info->total || !info->unfinished()) << cli.err().toStdString();
            if (!info || !info->total) {
                CliProcess fresh(
                    m_app,
                    {QStringLiteral("send"), m_project, QStringLiteral("--start-over"), QStringLiteral("--yes")});
                ASSERT_EQ(fresh.finish(), 0) << fresh.err().toStdString();
            }
            return;
        }
        ASSERT_EQ(rc, 0) << cli.err().toStdString();
    }

    std::unique_ptr<Scratch> m_scratch;
    QString m_app;
    QString m_project;
};

// A run of 1,000 records is killed with SIGKILL at a random moment, one moment in each tenth of
// the run (the first one early, while the run may still be starting), and then resumed until it
// has finished; twice the resumed run is killed as well. Every usable record reaches the server; a
// record reaches it twice only when the journal holds it as possibly delivered, and there are never
// more of those than messages were on the wire when the run was killed.
TEST_F(CliKillTest, AfterAKillResumeSendsEveryRecordAndAgainOnlyThePossiblyDelivered)
{
    // BRV_KILL_SEED replays the moments of an earlier run (its seed is in the test's output).
    const unsigned seed = qEnvironmentVariableIsSet("BRV_KILL_SEED")
        ? static_cast<unsigned>(qEnvironmentVariable("BRV_KILL_SEED").toULong())
        : std::random_device {}();
    std::mt19937 random(seed);
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));

    for (int trial = 0; trial < Kills; ++trial) {
        SmtpTestServer server;
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        prepare(server.address());
        const int first = trial * Records / Kills;
        const int moment = std::uniform_int_distribution<int>(first, first + Records / Kills - 1)(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after record " + std::to_string(moment));

        QSet<int> unknown;
        {
            CliProcess cli(m_app, {QStringLiteral("send"), m_project, QStringLiteral("--yes")});
            if (moment == 0) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
                cli.killNow();
            } else {
                // Near the end the run may finish before the kill arrives.
                cli.killAfter(moment);
            }
        }
        unknown = possiblyDelivered();
        EXPECT_LE(unknown.size(), OnTheWire);

        if (trial == 4 || trial == 8) {
            // The resumed run is killed too, at a random record of what it has left.
            const int again = std::uniform_int_distribution<int>(moment + 1, Records - 1)(random);
            resume([&](CliProcess& cli) { cli.killAfter(again); });
            const QSet<int> more = possiblyDelivered();
            EXPECT_LE((more - unknown).size(), OnTheWire);
            unknown += more;
        }
        resume();

        // What the server received, by record.
        QHash<QString, int> received;
        for (const ReceivedMessage& m : server.messages()) {
            for (const QString& to : m.rcptTos) {
                ++received[to];
            }
        }
        int twice = 0;
        for (int n = 1; n <= Records; ++n) {
            const int times = received.value(addressOf(n));
            if (!usable(n)) {
                EXPECT_EQ(times, 0) << "record " << n;
            } else if (times != 1) {
                EXPECT_EQ(times, 2) << "record " << n;
                EXPECT_TRUE(unknown.contains(n)) << "record " << n << " came twice, not possibly delivered";
                ++twice;
            }
        }
        EXPECT_LE(twice, unknown.size());

        // And the journal says so: every record settled, the ones that went out twice among those
        // whose delivery was left unknown.
        const Result<QList<JournalRecord>> records = SendJournal::recordsOf(journalPath());
        ASSERT_TRUE(records.has_value());
        ASSERT_EQ(records->size(), Records);
        for (const JournalRecord& r : *records) {
            EXPECT_EQ(r.outcome, usable(r.number) ? JournalOutcome::Sent : JournalOutcome::Skipped)
                << "record " << r.number;
            EXPECT_EQ(r.unknownSends > 0, unknown.contains(r.number)) << "record " << r.number;
        }
    }
}

} // namespace

#include "logs/SendJournal.h"

#include "support/QtPrinters.h"
#include "support/Scratch.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QDateTime Stamp(QDate(2026, 12, 15), QTime(14, 30, 5));

JournalRecord record(qint32 number, JournalOutcome outcome = JournalOutcome::Sent, const QString& reply = QString())
{
    JournalRecord r;
    r.number = number;
    r.address = QStringLiteral("r%1@example.com").arg(number);
    r.key = QByteArray(16, static_cast<char>(number));
    r.outcome = outcome;
    r.reply = reply;
    if (outcome == JournalOutcome::Sent) {
        r.messageId = QStringLiteral("id%1@example.org").arg(number);
    }
    return r;
}

// Runs one SQL statement on a journal file, as a program that edits it would.
void execute(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

QString scalar(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* stmt = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

QList<qint32> numbersWith(const QList<JournalRecord>& records, JournalOutcome outcome)
{
    QList<qint32> out;
    for (const JournalRecord& r : records) {
        if (r.outcome == outcome) {
            out << r.number;
        }
    }
    return out;
}

class SendJournalTest : public ::testing::Test
{
protected:
    QString logs() const { return m_scratch.file(QStringLiteral("Logs")); }

    std::unique_ptr<SendJournal> create(const QString& project = QStringLiteral("/home/ann/mailing.brv"))
    {
        Result<std::unique_ptr<SendJournal>> journal
            = SendJournal::create(logs(), Stamp, {project, QStringLiteral("source"), QStringLiteral("message")});
        EXPECT_TRUE(journal.has_value()) << (journal ? std::string() : journal.error().description.toStdString());
        return journal ? std::move(*journal) : nullptr;
    }

    // A run of `total` records cut short: records 1 to `settled` sent, the next `onTheWire` on the
    // wire, and reservations that reach `reserved` (at least as far as the marks).
    QString cutShortRun(qint32 total, qint32 settled, qint32 onTheWire, qint32 reserved)
    {
        std::unique_ptr<SendJournal> journal = create();
        EXPECT_TRUE(journal->beginSession(SendJournal::Pass::Send, false, QStringLiteral("message"), QString()));
        EXPECT_TRUE(journal->setTotal(total));
        EXPECT_TRUE(journal->prepare(reserved));
        for (qint32 n = 1; n <= settled + onTheWire; ++n) {
            EXPECT_TRUE(journal->onTheWire(record(n)));
            if (n <= settled) {
                journal->settle(record(n));
            }
        }
        // The process ends here without ending the session, as after kill -9.
        const QString path = journal->path();
        journal.reset();
        return path;
    }

    Scratch m_scratch;
};

// One session from start to end: every record's row as it settled, the counts, the file named
// like the activity log, in WAL mode, naming the project.
TEST_F(SendJournalTest, KeepsWhatBecameOfEveryRecord)
{
    std::unique_ptr<SendJournal> journal = create();
    ASSERT_TRUE(journal);
    EXPECT_EQ(QFileInfo(journal->path()).fileName(), QStringLiteral("Journal121526-143005.sqlite"));
    ASSERT_TRUE(journal->beginSession(SendJournal::Pass::Send, false, QStringLiteral("message"),
                                      QStringLiteral("/logs/Activity121526-143005.txt")));
    ASSERT_TRUE(journal->setTotal(5));
    const QList<JournalRecord> outcomes = {
        record(1),
        record(2, JournalOutcome::Refused, QStringLiteral("550 5.1.1 No such user")),
        record(3, JournalOutcome::Skipped, QStringLiteral("Email Address is Invalid")),
        record(4, JournalOutcome::PossiblyDelivered, QStringLiteral("The connection was lost")),
        record(5, JournalOutcome::LocalFailure, QStringLiteral("The file \"a.pdf\" does not exist.")),
    };
    for (const JournalRecord& r : outcomes) {
        if (r.outcome != JournalOutcome::Skipped) {
            ASSERT_TRUE(journal->prepare(r.number));
            ASSERT_TRUE(journal->onTheWire(r));
        }
        journal->settle(r);
    }
    ASSERT_TRUE(journal->endSession(SendJournal::End::Finished));
    EXPECT_EQ(journal->records(), outcomes);

    const JournalInfo info = journal->info();
    EXPECT_EQ(info.projectPath, QStringLiteral("/home/ann/mailing.brv"));
    EXPECT_EQ(info.sourceHash, QStringLiteral("source"));
    EXPECT_EQ(info.total, 5);
    EXPECT_EQ(info.sent, 1);
    EXPECT_EQ(info.refused, 1);
    EXPECT_EQ(info.skipped, 1);
    EXPECT_EQ(info.possiblyDelivered, 1);
    EXPECT_EQ(info.localFailures, 1);
    EXPECT_EQ(info.failed(), 2);
    EXPECT_FALSE(info.unfinished());
    const QString path = journal->path();
    journal.reset();

    EXPECT_EQ(scalar(path, "PRAGMA journal_mode"), QStringLiteral("wal"));
    EXPECT_EQ(scalar(path, "SELECT outcome FROM records WHERE number = 4"), QStringLiteral("possibly delivered"));
    EXPECT_EQ(scalar(path, "SELECT how FROM sessions"), QStringLiteral("finished"));
    EXPECT_EQ(scalar(path, "SELECT activity_log FROM sessions"), QStringLiteral("/logs/Activity121526-143005.txt"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".lock")));
}

TEST_F(SendJournalTest, RunsStartedInOneSecondGetJournalsOfTheirOwn)
{
    std::unique_ptr<SendJournal> first = create();
    std::unique_ptr<SendJournal> second = create();
    std::unique_ptr<SendJournal> third = create();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(QFileInfo(second->path()).fileName(), QStringLiteral("Journal121526-143005-2.sqlite"));
    EXPECT_EQ(QFileInfo(third->path()).fileName(), QStringLiteral("Journal121526-143005-3.sqlite"));
}

// The lock is held from create() (or open()) until the journal goes away; while it is held the
// journal cannot be opened again and reads as locked, its records unresolved.
TEST_F(SendJournalTest, ARunHoldsItsJournal)
{
    const QString path = cutShortRun(10, 2, 1, 3);
    Result<std::unique_ptr<SendJournal>> held = SendJournal::open(path);
    ASSERT_TRUE(held.has_value());

    const Result<std::unique_ptr<SendJournal>> again = SendJournal::open(path);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().number, SendJournal::LockedError);
    EXPECT_EQ(again.error().description, QStringLiteral("This project is being sent by another run."));
    const Result<JournalInfo> info = SendJournal::inspect(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(info->locked);
    EXPECT_TRUE(SendJournal::lastRunOf(logs(), QStringLiteral("/home/ann/mailing.brv"))->locked);

    held->reset();
    EXPECT_FALSE(SendJournal::inspect(path)->locked);
    EXPECT_TRUE(SendJournal::open(path).has_value());
}

// A lock left by a process that is gone is no lock.
TEST_F(SendJournalTest, ALockWhoseProcessIsGoneIsTakenOver)
{
    const QString path = cutShortRun(10, 2, 1, 3);
    // A lock file as a killed process leaves it: a process id that is not running.
    m_scratch.write(path + QStringLiteral(".lock"),
                    "999999999\nbrevanto-cli\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    EXPECT_FALSE(SendJournal::inspect(path)->locked);
    EXPECT_TRUE(SendJournal::open(path).has_value());
}

// After a crash or kill -9 (the system still running), the records on the wire are possibly
// delivered, exactly those; what was reserved beyond them was never sent and is left to send.
TEST_F(SendJournalTest, ACrashLeavesTheRecordsOnTheWirePossiblyDelivered)
{
    const QString path = cutShortRun(10, 4, 2, 8);
    const JournalInfo info = SendJournal::inspect(path).value();
    EXPECT_TRUE(info.unfinished());
    EXPECT_EQ(info.sent, 4);
    EXPECT_EQ(info.possiblyDelivered, 2);
    EXPECT_EQ(info.left(), 4);

    std::unique_ptr<SendJournal> journal = std::move(SendJournal::open(path).value());
    ASSERT_TRUE(journal->beginSession(SendJournal::Pass::Resume, false, QStringLiteral("message"), QString()));
    const QList<JournalRecord> records = journal->records();
    EXPECT_EQ(numbersWith(records, JournalOutcome::PossiblyDelivered), (QList<qint32> {5, 6}));
    EXPECT_EQ(records.at(4).unknownSends, 1);
    EXPECT_EQ(records.at(0).unknownSends, 0);
    ASSERT_TRUE(journal->endSession(SendJournal::End::Stopped));
    journal.reset();
    EXPECT_EQ(scalar(path, "SELECT how FROM sessions WHERE id = 1"), QStringLiteral("cut short"));
}

// A run cut short when every record had at least gone out is still unfinished: its possibly
// delivered records can be sent again. A session that then finishes without them ends it.
TEST_F(SendJournalTest, OnlyPossiblyDeliveredRecordsLeftAfterACrashStillMakeAnUnfinishedRun)
{
    const QString path = cutShortRun(3, 2, 1, 3);
    JournalInfo info = SendJournal::inspect(path).value();
    EXPECT_EQ(info.left(), 0);
    EXPECT_EQ(info.possiblyDelivered, 1);
    EXPECT_FALSE(info.lastSessionFinished);
    EXPECT_TRUE(info.unfinished());

    std::unique_ptr<SendJournal> journal = std::move(SendJournal::open(path).value());
    ASSERT_TRUE(journal->beginSession(SendJournal::Pass::Resume, false, QStringLiteral("message"), QString()));
    ASSERT_TRUE(journal->endSession(SendJournal::End::Finished));
    journal.reset();
    info = SendJournal::inspect(path).value();
    EXPECT_TRUE(info.lastSessionFinished);
    EXPECT_FALSE(info.unfinished());
}

// A process killed in the middle of a run never gets to copy its last marks into the database:
// the marks file beside it names them, and whoever reads the journal next reads it over the
// database, including the address and key of a record the database never saw. A mark that a power
// cut left half written ends the file.
TEST_F(SendJournalTest, TheMarksOfAKilledProcessAreReadFromItsMarksFile)
{
    QString path;
    {
        std::unique_ptr<SendJournal> journal = create();
        path = journal->path();
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // In the child: records 1 to 4 sent, 5 and 6 on the wire, then gone as after kill -9.
        auto opened = SendJournal::open(path);
        bool ok = opened && (*opened)->beginSession(SendJournal::Pass::Send, false, QStringLiteral("message"), {})
            && (*opened)->setTotal(8) && (*opened)->prepare(6);
        for (qint32 n = 1; ok && n <= 6; ++n) {
            ok = (*opened)->onTheWire(record(n)).has_value();
            if (n <= 4) {
                (*opened)->settle(record(n));
            }
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral("-marks")));

    const auto expectCutShort = [&](const char* when) {
        const QList<JournalRecord> records = SendJournal::recordsOf(path).value();
        EXPECT_EQ(numbersWith(records, JournalOutcome::Sent), (QList<qint32> {1, 2, 3, 4})) << when;
        EXPECT_EQ(numbersWith(records, JournalOutcome::PossiblyDelivered), (QList<qint32> {5, 6})) << when;
        ASSERT_EQ(records.size(), 6) << when;
        EXPECT_EQ(records.at(3).messageId, QStringLiteral("id4@example.org")) << when;
        EXPECT_EQ(records.at(5).address, QStringLiteral("r6@example.com")) << when;
        EXPECT_EQ(records.at(5).key, record(6).key) << when;
    };
    expectCutShort("as the killed process left it");
    {
        QFile marks(path + QStringLiteral("-marks"));
        ASSERT_TRUE(marks.open(QIODevice::Append));
        marks.write(QByteArray("\x00\x00\x00\x40\x12\x34\x56\x78half a mark", 19));
    }
    expectCutShort("with a torn mark at the end");

    // The next session takes the marks into the database and starts its own file.
    std::unique_ptr<SendJournal> journal = std::move(SendJournal::open(path).value());
    ASSERT_TRUE(journal->beginSession(SendJournal::Pass::Resume, false, QStringLiteral("message"), QString()));
    EXPECT_EQ(scalar(path, "SELECT address FROM records WHERE number = 6"), QStringLiteral("r6@example.com"));
    EXPECT_EQ(scalar(path, "SELECT outcome FROM records WHERE number = 5"), QStringLiteral("possibly delivered"));
    EXPECT_EQ(QFileInfo(path + QStringLiteral("-marks")).size(), 0);
    ASSERT_TRUE(journal->prepare(7));
    ASSERT_TRUE(journal->onTheWire(record(7)));
    journal->settle(record(7));
    ASSERT_TRUE(journal->endSession(SendJournal::End::Stopped));
    EXPECT_EQ(scalar(path, "SELECT outcome FROM records WHERE number = 7"), QStringLiteral("sent"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-marks")));
}

struct PowerCutCase
{
    const char* name;
    SendJournal::Pass pass;
    bool resendUnknown;
    QList<qint32> expected; // possibly delivered after the cut
};

void PrintTo(const PowerCutCase& c, std::ostream* os)
{
    *os << c.name;
}

class SendJournalPowerCutTest : public SendJournalTest, public ::testing::WithParamInterface<PowerCutCase>
{
};

// After a power cut (another boot of the system), the writes not forced to the disk may be gone:
// every record the cut-short session had reserved and that did not settle in it, and that it
// would have handed over, is possibly delivered. The journal before the cut short session: 1 and
// 2 sent, 3 refused, 4 possibly delivered, 5 skipped, 6 failed here, 7 to 12 never attempted. The
// session reserved through 10 and settled record 7 (a retry: record 3) before the cut.
TEST_P(SendJournalPowerCutTest, EveryReservedRecordNotSettledIsPossiblyDelivered)
{
    const PowerCutCase& c = GetParam();
    QString path;
    {
        std::unique_ptr<SendJournal> journal = create();
        ASSERT_TRUE(journal->beginSession(SendJournal::Pass::Send, false, QStringLiteral("message"), QString()));
        ASSERT_TRUE(journal->setTotal(12));
        for (const JournalRecord& r :
             {record(1), record(2), record(3, JournalOutcome::Refused), record(4, JournalOutcome::PossiblyDelivered),
              record(5, JournalOutcome::Skipped), record(6, JournalOutcome::LocalFailure)}) {
            journal->settle(r);
        }
        ASSERT_TRUE(journal->endSession(SendJournal::End::Stopped));
        path = journal->path();
    }
    {
        std::unique_ptr<SendJournal> journal = std::move(SendJournal::open(path).value());
        ASSERT_TRUE(journal->beginSession(c.pass, c.resendUnknown, QStringLiteral("message"), QString()));
        ASSERT_TRUE(journal->prepare(10));
        const qint32 settled = c.pass == SendJournal::Pass::RetryFailed ? 3 : 7;
        ASSERT_TRUE(journal->onTheWire(record(settled)));
        journal->settle(record(settled));
        ASSERT_TRUE(journal->onTheWire(record(8))); // not settled yet
    }
    execute(path, "UPDATE sessions SET boot = 'another boot' WHERE id = 2");

    const Result<QList<JournalRecord>> records = SendJournal::recordsOf(path);
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(numbersWith(*records, JournalOutcome::PossiblyDelivered), c.expected);
    EXPECT_EQ(SendJournal::inspect(path)->possiblyDelivered, c.expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Passes, SendJournalPowerCutTest,
    ::testing::Values(
        // Record 8 was on the wire; 4 was possibly delivered before. 9 and 10 were reserved.
        PowerCutCase {"Resume", SendJournal::Pass::Resume, false, {4, 8, 9, 10}},
        PowerCutCase {"ResumeSendingTheUnknownAgain", SendJournal::Pass::Resume, true, {4, 8, 9, 10}},
        // A retry hands over 3 and 6 only: 3 settled in it, 6 may have gone out.
        PowerCutCase {"RetryFailed", SendJournal::Pass::RetryFailed, false, {4, 6, 8}}),
    [](const ::testing::TestParamInfo<PowerCutCase>& info) { return std::string(info.param.name); });

// The same cut under the same boot: the marks are all there, so only what was on the wire is
// possibly delivered.
TEST_F(SendJournalTest, UnderTheSameBootReservedRecordsWereNotSent)
{
    const QString path = cutShortRun(12, 3, 1, 10);
    const Result<QList<JournalRecord>> records = SendJournal::recordsOf(path);
    EXPECT_EQ(numbersWith(*records, JournalOutcome::PossiblyDelivered), QList<qint32> {4});
    execute(path, "UPDATE sessions SET boot = 'another boot'");
    EXPECT_EQ(numbersWith(*SendJournal::recordsOf(path), JournalOutcome::PossiblyDelivered),
              (QList<qint32> {4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(SendJournalTest, TheLastRunOfAProjectIsItsNewestJournal)
{
    const QString project = QStringLiteral("/home/ann/mailing.brv");
    std::unique_ptr<SendJournal> older = create(project);
    std::unique_ptr<SendJournal> other = create(QStringLiteral("/home/ann/other.brv"));
    std::unique_ptr<SendJournal> untitled = create(QString());
    QThread::msleep(5);
    std::unique_ptr<SendJournal> newer = create(project);
    const QString newest = newer->path();
    older.reset();
    other.reset();
    untitled.reset();
    newer.reset();

    const std::optional<JournalInfo> last = SendJournal::lastRunOf(logs(), project);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->path, newest);
    EXPECT_FALSE(last->locked);
    EXPECT_FALSE(SendJournal::lastRunOf(logs(), QStringLiteral("/home/ann/none.brv")).has_value());
    // An untitled mailing is never the same project again.
    EXPECT_FALSE(SendJournal::lastRunOf(logs(), QString()).has_value());
}

// A file that is not a journal of this program is never taken for one.
TEST_F(SendJournalTest, OtherFilesAreNotJournals)
{
    QDir().mkpath(logs());
    const QString path = m_scratch.write(QStringLiteral("Logs/Journal010101-000000.sqlite"), "not a database");
    EXPECT_FALSE(SendJournal::open(path).has_value());
    EXPECT_FALSE(SendJournal::inspect(path).has_value());
    EXPECT_FALSE(SendJournal::lastRunOf(logs(), QStringLiteral("/home/ann/mailing.brv")).has_value());
}

} // namespace

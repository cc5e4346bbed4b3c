/*
 * Records the fate of each message of a mailing, so that a run cut short can be continued without
 * guessing. beginSession() opens a session and starts the worker; then prepare() waits until a
 * reservation is on the disk, onTheWire() appends a mark to a side file, and settle() queues the
 * outcome in memory. The worker's fold() moves marks and outcomes into the SQLite database, and
 * endSession() closes the session. Readers go through readContents(), applyMarks() and resolve(),
 * which settle what an unfinished session left open. The lock file keeps two runs off one journal.
 */
#include "SendJournal.h"

#include "FileSync.h"
#include "logs/ErrorLog.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSysInfo>

#include <algorithm>
#include <map>
#include <sqlite3.h>
#include <zlib.h>

namespace {

// The layout of the database. One row per record that was read and handed over or skipped;
// a record without a row was never attempted.
constexpr const char* Schema = R"(
CREATE TABLE run (name TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY,
    pass TEXT NOT NULL,              -- 'send', 'resume', 'retry failed'
    resend_unknown INTEGER NOT NULL,
    started TEXT NOT NULL,           -- ISO 8601, UTC
    ended TEXT,                      -- NULL while it runs, or when it was cut short
    how TEXT,                        -- 'finished', 'stopped', 'failed', 'cut short'
    activity_log TEXT,
    message_hash TEXT,
    boot TEXT,                       -- the system's boot it ran in
    reserved_through INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE records (
    number INTEGER PRIMARY KEY,
    address TEXT,                    -- the To value as read; NULL for a Null
    key BLOB,                        -- the hash of the merge values
    outcome TEXT NOT NULL,
    reply TEXT,
    message_id TEXT,
    unknown_sends INTEGER NOT NULL DEFAULT 0,
    session INTEGER
);
)";

// create() stores this number in the run table, and connect() refuses an existing journal with
// another one. A change to the schema or to the layout of the marks that the present code could
// not read needs a new number.
constexpr int FormatVersion = 1;

// How far ahead of the records on the wire the reservations may run: a bound on the records a
// power cut can leave possibly delivered.
constexpr qint32 MaxBatch = 256;
// A reservation asked for within this time of the last one doubles the next batch; a slow run
// (a delay between messages) reserves one record at a time.
constexpr std::chrono::milliseconds FastRequests {1000};
// The worker copies the marks and the queued outcomes into the database at least this often, and
// as soon as this many wait.
constexpr std::chrono::milliseconds FlushInterval {200};
// Compared separately with the queued outcomes in settle() and with the marks not yet folded in
// onTheWire(), so the two together may exceed it before the worker is woken.
constexpr size_t FlushCount = 2048;
// A mark in the marks file: its payload's size and checksum, then the payload. A payload larger
// than this is not one the journal wrote (the tail of a file a power cut left, say).
constexpr quint32 MaxMarkSize = 1 << 20;
// The WAL is copied back into the database once it holds this many frames.
constexpr int CheckpointFrames = 4000;

// These texts are stored in the outcome column and read back by outcomeOf(), so changing one
// alters how existing journals read. An outcome without an entry makes at() throw in
// journalOutcomeName().
const std::map<JournalOutcome, const char*> OutcomeNames = {
    {JournalOutcome::NotAttempted, "not attempted"},
    {JournalOutcome::OnTheWire, "on the wire"},
    {JournalOutcome::Sent, "sent"},
    {JournalOutcome::Refused, "refused"},
    {JournalOutcome::PossiblyDelivered, "possibly delivered"},
    {JournalOutcome::LocalFailure, "local failure"},
    {JournalOutcome::Skipped, "skipped"},
};

// The way back from the stored text. A text that matches none of the names reads as NotAttempted,
// which inPlan() treats like a record without a row.
JournalOutcome outcomeOf(const QString& name)
{
    for (const auto& [outcome, text] : OutcomeNames) {
        if (name == QLatin1String(text)) {
            return outcome;
        }
    }
    return JournalOutcome::NotAttempted;
}

// The text goes into sessions.pass, and readContents() compares it with the same literals; the two
// places must change together, because a text unknown there reads as Send.
const char* passName(SendJournal::Pass pass)
{
    switch (pass) {
    case SendJournal::Pass::Resume:
        return "resume";
    case SendJournal::Pass::RetryFailed:
        return "retry failed";
    case SendJournal::Pass::Send:
        break;
    }
    return "send";
}

// infoOf() looks for "finished" to tell whether the last session ran to its end. A fourth text,
// "cut short", is not here: beginSession() writes it for a session that never ended.
const char* endName(SendJournal::End end)
{
    switch (end) {
    case SendJournal::End::Stopped:
        return "stopped";
    case SendJournal::End::Failed:
        return "failed";
    case SendJournal::End::Finished:
        break;
    }
    return "finished";
}

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

Failure journalFailure(const QString& path, const QString& what)
{
    return Failure {ErrorNumber::FileAccess, QStringLiteral("The send journal \"%1\" %2").arg(path, what)};
}

// The message is that of the latest call on the connection, so this must run right after the call
// that failed. Callers build the failure before they roll back, since the ROLLBACK would replace
// the text.
Failure sqlFailure(sqlite3* db, const QString& path)
{
    return journalFailure(path, QStringLiteral("cannot be written: ") + QString::fromUtf8(sqlite3_errmsg(db)));
}

Result<void> exec(sqlite3* db, const QString& path, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return tl::unexpected(sqlFailure(db, path));
    }
    return {};
}

// A prepared statement, finalized when it goes out of scope.
class Statement
{
public:
    // A failed prepare leaves m_stmt null. ok() reports that, step() then gives false, and
    // finalizing a null statement does nothing, so the object needs no other care.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }
    // For queries only: true while a row is ready. Statements that write return no row, so their
    // callers use sqlite3_step() directly and compare the result with SQLITE_DONE.
    bool step() { return sqlite3_step(m_stmt) == SQLITE_ROW; }
    QString text(int column) const
    {
        // The text is fetched before its length, because sqlite3_column_text() may convert the
        // value to UTF-8 and sqlite3_column_bytes() then counts the converted bytes. A NULL gives
        // a null QString.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return t ? QString::fromUtf8(t, sqlite3_column_bytes(m_stmt, column)) : QString();
    }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QByteArray blob(int column) const
    {
        const auto* b = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return b ? QByteArray(b, sqlite3_column_bytes(m_stmt, column)) : QByteArray();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

void bindText(sqlite3_stmt* stmt, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take a copy at once; `utf8` is gone when this function
    // returns, long before the statement is stepped.
    sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

// Keeps an absent value apart from a present one: the absent one becomes NULL, which
// readContents() tests with isNull() and turns back into an address without a value.
void bindOptionalText(sqlite3_stmt* stmt, int index, const std::optional<QString>& text)
{
    if (text) {
        bindText(stmt, index, *text);
    } else {
        sqlite3_bind_null(stmt, index);
    }
}

void bindBlob(sqlite3_stmt* stmt, int index, const QByteArray& bytes)
{
    // An empty key is stored as NULL, and Statement::blob() reads NULL back as an empty array, so
    // the round trip keeps it.
    if (bytes.isEmpty()) {
        sqlite3_bind_null(stmt, index);
    } else {
        sqlite3_bind_blob(stmt, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
}

// Leaves out unknown_sends on purpose of the count: a new row gets the default 0, and an existing
// row keeps what earlier sessions added up. Only the statement in beginSession() writes that
// column.
constexpr const char* UpsertSql
    = "INSERT INTO records (number, address, key, outcome, reply, message_id, session) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (number) DO UPDATE SET address = excluded.address, "
      "key = excluded.key, outcome = excluded.outcome, reply = excluded.reply, message_id = excluded.message_id, "
      "session = excluded.session";

// The database opened for reading or writing; closed when it goes out of scope.
struct Connection
{
    sqlite3* db = nullptr;
    // SQLite usually hands out a handle even when opening fails, to carry the error text, so it is
    // closed in that case too. Closing a null handle does nothing.
    ~Connection() { sqlite3_close_v2(db); }
};

Result<void> openConnection(Connection& c, const QString& path)
{
    // Without SQLITE_OPEN_CREATE a missing file is an error and not a new, empty database.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        return tl::unexpected(
            journalFailure(path, QStringLiteral("cannot be read: ") + QString::fromUtf8(sqlite3_errmsg(c.db))));
    }
    // Calls on this connection wait up to 10 seconds for another connection's lock before they
    // give up as busy.
    sqlite3_busy_timeout(c.db, 10000);
    return {};
}

// Everything a journal holds, read in one transaction.
struct SessionRow
{
    qint64 id = 0;
    SendJournal::Pass pass = SendJournal::Pass::Send;
    bool resendUnknown = false;
    bool ended = false;
    QString how;
    QString boot;
    // The highest record number the session had reserved, 0 when it reserved none. resolve() walks
    // from 1 up to it after a restart of the system.
    qint32 reservedThrough = 0;
    QString messageHash;
};

struct RecordRow
{
    JournalRecord record;
    // The session that last wrote the row. resolve() uses it to tell a record handled in the
    // session cut short from one that still carries an older outcome.
    qint64 session = 0;
    bool changed = false; // by the resolution of a session cut short
};

// What readContents() brings back. Sessions are in id order, so last() is the newest one, the only
// one that can still be open. The record order is a condition for the binary search in
// applyMarks() and for the single pass in resolve().
struct Contents
{
    QHash<QString, QString> run;
    QList<SessionRow> sessions;
    std::vector<RecordRow> records; // in record order
};

QString marksPathOf(const QString& path)
{
    return path + QStringLiteral("-marks");
}

quint32 checksumOf(const QByteArray& bytes)
{
    return static_cast<quint32>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                                      static_cast<uInt>(bytes.size())));
}

// Appends one mark: 4 bytes of size, 4 of checksum, then the payload, so a payload of 60 bytes
// takes 68. The order of the fields must match the reading in applyMarks(). The address goes as a
// flag and a string, which keeps a Null apart from an empty text.
void appendMark(QByteArray& out, qint64 session, const JournalRecord& r)
{
    QByteArray payload;
    {
        QDataStream s(&payload, QIODevice::WriteOnly);
        s << session << r.number << static_cast<quint8>(r.outcome) << r.address.has_value()
          << r.address.value_or(QString()) << r.key << r.reply << r.messageId;
    }
    QDataStream s(&out, QIODevice::WriteOnly | QIODevice::Append);
    s << static_cast<quint32>(payload.size()) << checksumOf(payload);
    out.append(payload);
}

// Puts the marks of the last session, when it has not ended, over the rows read from the
// database: the marks file holds what happened after them. A mark that does not read whole ends
// the file (the tail of a file a power cut left).
void applyMarks(Contents& c, const QString& path)
{
    // An ended session has folded its marks into the rows already. A marks file still lying there,
    // when the program died before endSession() removed it, is left unread.
    if (c.sessions.isEmpty() || c.sessions.last().ended) {
        return;
    }
    QFile file(marksPathOf(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    const qint64 session = c.sessions.last().id;
    std::map<qint32, RecordRow> added;
    QDataStream in(bytes);
    qsizetype at = 0;
    // At least a whole header must remain. In a file of 100 bytes whose first payload has 50, the
    // second mark starts at 58 and its payload at 66; if that header claims 40 bytes, only 34 are
    // left and reading ends there, with the first mark kept.
    while (bytes.size() - at >= 8) {
        quint32 size = 0;
        quint32 checksum = 0;
        in >> size >> checksum;
        at += 8;
        if (size > MaxMarkSize || size > bytes.size() - at) {
            break;
        }
        const QByteArray payload = bytes.mid(at, size);
        if (checksumOf(payload) != checksum) {
            break;
        }
        // The payload was copied out of `bytes`, not read through the stream, so the stream must
        // be moved past it. Otherwise the next header would be read from inside this payload.
        in.skipRawData(static_cast<int>(size));
        at += size;
        QDataStream p(payload);
        qint64 markSession = 0;
        JournalRecord r;
        quint8 outcome = 0;
        bool hasAddress = false;
        QString address;
        p >> markSession >> r.number >> outcome >> hasAddress >> address >> r.key >> r.reply >> r.messageId;
        // Skipped is taken as the highest outcome value. An outcome placed after it needs this
        // bound moved, or its marks would end the reading.
        if (p.status() != QDataStream::Ok || outcome > static_cast<quint8>(JournalOutcome::Skipped)) {
            break;
        }
        if (markSession != session) {
            continue; // left by a session before this one, and already in the database
        }
        r.outcome = static_cast<JournalOutcome>(outcome);
        if (hasAddress) {
            r.address = std::move(address);
        }
        const auto row = std::lower_bound(c.records.begin(), c.records.end(), r.number,
                                          [](const RecordRow& a, qint32 n) { return a.record.number < n; });
        // A number without a row goes to `added`, not into the vector, whose order the search
        // needs while the loop runs. Several marks for one number land on the same entry and the
        // last one wins: record 7 marked on the wire and later sent ends as sent.
        RecordRow& into = row != c.records.end() && row->record.number == r.number ? *row : added[r.number];
        // A mark does not carry this count, so the value from the row is kept when the rest of the
        // record is replaced.
        r.unknownSends = into.record.unknownSends;
        into.record = std::move(r);
        into.session = session;
        into.changed = true;
    }
    if (!added.empty()) {
        for (auto& [number, row] : added) {
            c.records.push_back(std::move(row));
        }
        // The new rows were put at the end, so the order by number has to be restored before
        // resolve() or a caller relies on it.
        std::sort(c.records.begin(), c.records.end(),
                  [](const RecordRow& a, const RecordRow& b) { return a.record.number < b.record.number; });
    }
}

// Reads in a transaction of its own unless `inTransaction` says the caller holds one.
Result<Contents> readContents(sqlite3* db, const QString& path, bool withRecords, bool inTransaction = false)
{
    Contents c;
    const auto unreadable = [&] {
        return tl::unexpected(
            journalFailure(path, QStringLiteral("cannot be read: ") + QString::fromUtf8(sqlite3_errmsg(db))));
    };
    // One transaction gives the tables as they stood at a single moment, even while a run writes.
    // beginSession() passes `inTransaction` because it already holds one and SQLite refuses a
    // BEGIN inside another.
    if (!inTransaction && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return unreadable();
    }
    // Ends the transaction on each way out of the function. The statements live in inner blocks,
    // so they are finalized before the COMMIT runs.
    struct End
    {
        sqlite3* db;
        bool own;
        ~End()
        {
            if (own) {
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
        }
    } end {db, !inTransaction};
    {
        Statement run(db, "SELECT name, value FROM run");
        if (!run.ok()) {
            return unreadable();
        }
        while (run.step()) {
            c.run.insert(run.text(0), run.text(1));
        }
    }
    {
        Statement sessions(db,
                           "SELECT id, pass, resend_unknown, ended, boot, reserved_through, message_hash, how "
                           "FROM sessions ORDER BY id");
        if (!sessions.ok()) {
            return unreadable();
        }
        while (sessions.step()) {
            SessionRow s;
            s.id = sessions.integer(0);
            const QString pass = sessions.text(1);
            s.pass = pass == QLatin1String("resume")    ? SendJournal::Pass::Resume
                : pass == QLatin1String("retry failed") ? SendJournal::Pass::RetryFailed
                                                        : SendJournal::Pass::Send;
            s.resendUnknown = sessions.integer(2) != 0;
            // The end time itself is not needed: any value in the column means that the session
            // was closed, by endSession() or as cut short.
            s.ended = !sessions.isNull(3);
            s.boot = sessions.text(4);
            s.reservedThrough = static_cast<qint32>(sessions.integer(5));
            s.messageHash = sessions.text(6);
            s.how = sessions.text(7);
            c.sessions.append(s);
        }
    }
    // Callers that only need the header and the sessions, such as lastRunOf(), pass false and are
    // spared both the rows and the marks file.
    if (withRecords) {
        Statement records(db,
                          "SELECT number, address, key, outcome, reply, message_id, unknown_sends, session "
                          "FROM records ORDER BY number");
        if (!records.ok()) {
            return unreadable();
        }
        while (records.step()) {
            RecordRow row;
            row.record.number = static_cast<qint32>(records.integer(0));
            if (!records.isNull(1)) {
                row.record.address = records.text(1);
            }
            row.record.key = records.blob(2);
            row.record.outcome = outcomeOf(records.text(3));
            row.record.reply = records.text(4);
            row.record.messageId = records.text(5);
            row.record.unknownSends = static_cast<int>(records.integer(6));
            row.session = records.integer(7);
            c.records.push_back(std::move(row));
        }
        // Must follow the reading of the rows, since the marks are newer and replace them.
        applyMarks(c, path);
    }
    return c;
}

QString currentBoot()
{
    return QString::fromLatin1(QSysInfo::bootUniqueId());
}

// Whether a session of `pass` would have handed record `row` (nullptr: no row) over.
bool inPlan(const SessionRow& session, const RecordRow* row)
{
    // Judges by the outcome a record had before the session touched it, so resolve() asks only
    // about rows that another session wrote last. A resume takes records with no row or not
    // attempted, and possibly delivered ones when asked to resend them; a retry takes only refused
    // and local failures.
    switch (session.pass) {
    case SendJournal::Pass::Send:
        return true;
    case SendJournal::Pass::Resume:
        return row == nullptr || row->record.outcome == JournalOutcome::NotAttempted
            || (session.resendUnknown && row->record.outcome == JournalOutcome::PossiblyDelivered);
    case SendJournal::Pass::RetryFailed:
        return row != nullptr
            && (row->record.outcome == JournalOutcome::Refused || row->record.outcome == JournalOutcome::LocalFailure);
    }
    return false;
}

// The records as the next session finds them when the last session was cut short: its records
// on the wire are possibly delivered. After a restart of the system, the writes that were not on
// the disk may be gone, so every record it had reserved and that did not settle in it is possibly
// delivered too. Returns the session resolved, if any.
std::optional<qint64> resolve(Contents& c, const QString& boot)
{
    if (c.sessions.isEmpty() || c.sessions.last().ended) {
        return std::nullopt;
    }
    const SessionRow& s = c.sessions.last();
    // These marks show that a message was handed over and its outcome never arrived. unknownSends
    // goes up by one for each session that left the record in this state.
    for (RecordRow& row : c.records) {
        if (row.session == s.id && row.record.outcome == JournalOutcome::OnTheWire) {
            row.record.outcome = JournalOutcome::PossiblyDelivered;
            ++row.record.unknownSends;
            row.changed = true;
        }
    }
    // After a mere crash of the program the written marks are still in the system's cache, so they
    // tell everything and the reservations are not needed. An unknown boot, stored as an empty
    // text, counts as a restart.
    const bool sameBoot = !s.boot.isEmpty() && s.boot == boot;
    if (!sameBoot && s.reservedThrough > 0) {
        std::vector<RecordRow> added;
        auto next = c.records.begin();
        // With reservations through 12 in a Send session and rows of that session for 1 to 9,
        // records 10 to 12 have none and are added as possibly delivered. `next` only moves
        // forward along with `n`, so the rows are passed once. New rows wait in `added`, because
        // growing c.records here would invalidate `next`.
        for (qint32 n = 1; n <= s.reservedThrough; ++n) {
            while (next != c.records.end() && next->record.number < n) {
                ++next;
            }
            RecordRow* row = next != c.records.end() && next->record.number == n ? &*next : nullptr;
            // A row of this session has settled or was dealt with in the loop above, and counting
            // it again would raise unknownSends twice. Records outside the plan would not have
            // been handed over, so their outcome stands.
            if ((row && row->session == s.id) || !inPlan(s, row)) {
                continue;
            }
            if (row) {
                // An older outcome is no longer certain: a record refused earlier and reserved for
                // a retry may have been delivered before the power went.
                row->record.outcome = JournalOutcome::PossiblyDelivered;
                ++row->record.unknownSends;
                row->changed = true;
            } else {
                RecordRow fresh;
                fresh.record.number = n;
                fresh.record.outcome = JournalOutcome::PossiblyDelivered;
                fresh.record.unknownSends = 1;
                fresh.session = s.id;
                fresh.changed = true;
                added.push_back(std::move(fresh));
            }
        }
        if (!added.empty()) {
            c.records.insert(c.records.end(), added.begin(), added.end());
            std::sort(c.records.begin(), c.records.end(),
                      [](const RecordRow& a, const RecordRow& b) { return a.record.number < b.record.number; });
        }
    }
    return s.id;
}

JournalInfo infoOf(const QString& path, const Contents& c)
{
    JournalInfo info;
    info.path = path;
    info.projectPath = c.run.value(QStringLiteral("project"));
    info.sourceHash = c.run.value(QStringLiteral("source_hash"));
    info.messageHash = c.run.value(QStringLiteral("message_hash"));
    info.started = QDateTime::fromMSecsSinceEpoch(c.run.value(QStringLiteral("started")).toLongLong(), Qt::UTC);
    // True only for "finished". A last session that was stopped, failed or cut short leaves it
    // false, and so does a journal that never had a session.
    info.lastSessionFinished
        = !c.sessions.isEmpty() && c.sessions.last().ended && c.sessions.last().how == QLatin1String("finished");
    bool ok = false;
    // Only setTotal() writes this value. Until then the conversion fails and info.total is left
    // unset, which differs from a total of 0.
    const qint32 total = c.run.value(QStringLiteral("total")).toInt(&ok);
    if (ok) {
        info.total = total;
    }
    for (const RecordRow& row : c.records) {
        switch (row.record.outcome) {
        case JournalOutcome::Sent:
            ++info.sent;
            break;
        case JournalOutcome::Refused:
            ++info.refused;
            break;
        case JournalOutcome::OnTheWire: // a run under way: unknown yet
        case JournalOutcome::PossiblyDelivered:
            ++info.possiblyDelivered;
            break;
        case JournalOutcome::LocalFailure:
            ++info.localFailures;
            break;
        case JournalOutcome::Skipped:
            ++info.skipped;
            break;
        case JournalOutcome::NotAttempted:
            break;
        }
    }
    return info;
}

// For a stamp of 12/15/2026 14:30:05 the first name is "Journal121526-143005.sqlite" and the
// second "Journal121526-143005-2.sqlite". lastRunOf() finds journals by the pattern
// "Journal*.sqlite", so beginning and extension must stay.
QString journalName(const QDateTime& stamp, int n)
{
    return QStringLiteral("Journal") + stamp.toString(QStringLiteral("MMddyy-HHmmss"))
        + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + QStringLiteral(".sqlite");
}

// The suffix comes after ".sqlite", so the pattern in lastRunOf() does not take a lock file for a
// journal.
QString lockPathOf(const QString& path)
{
    return path + QStringLiteral(".lock");
}

std::unique_ptr<QLockFile> takeLock(const QString& path)
{
    auto lock = std::make_unique<QLockFile>(lockPathOf(path));
    // A lock is stale only when its process is gone, never by its age: a run may take days.
    lock->setStaleLockTime(0);
    // Does not wait. The result is null whenever the lock is not obtained, and the callers then
    // treat the journal as held by another run.
    if (!lock->tryLock(0)) {
        return nullptr;
    }
    return lock;
}

} // namespace

QString journalOutcomeName(JournalOutcome outcome)
{
    return QString::fromLatin1(OutcomeNames.at(outcome));
}

SendJournal::SendJournal(QString path, std::unique_ptr<QLockFile> lock)
    : m_path(std::move(path))
    , m_lock(std::move(lock))
{
}

SendJournal::~SendJournal()
{
    // The order matters: the worker uses the connection, so it is joined first; then what is still
    // queued is folded while the connection is open. After endSession() there is nothing left to
    // fold. The session stays open otherwise, and the next beginSession() resolves it.
    stopWorker();
    if (m_db && m_session != 0) {
        (void)fold(); // the marks file stays: the session was not ended
    }
    {
        std::lock_guard lock(m_dbMutex);
        sqlite3_finalize(m_upsert);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    // Given up last, once the database is closed, so another run cannot take the journal while
    // this one still has it open.
    m_lock.reset();
}

Result<std::unique_ptr<SendJournal>> SendJournal::create(const QString& folder, const QDateTime& stamp,
                                                         const Header& header)
{
    if (!QDir().mkpath(folder)) {
        return fail(ErrorNumber::FileAccess, QStringLiteral("The folder \"%1\" cannot be made.").arg(folder));
    }
    // Two runs started within the same second get journals of their own.
    for (int n = 1; n < 1000; ++n) {
        const QString path = QDir(folder).filePath(journalName(stamp, n));
        if (QFileInfo::exists(path) || QFileInfo::exists(lockPathOf(path))) {
            continue;
        }
        std::unique_ptr<QLockFile> lock = takeLock(path);
        // Looked at again under the lock: between the first look and the lock another run may have
        // made this journal and even released it.
        if (!lock || QFileInfo::exists(path)) {
            continue; // another run took this name a moment ago
        }
        // From here the object owns the lock and the connection, so each early return below closes
        // and releases both through the destructor.
        std::unique_ptr<SendJournal> journal(new SendJournal(path, std::move(lock)));
        if (Result<void> connected = journal->connect(true); !connected) {
            return tl::unexpected(connected.error());
        }
        // Declared after `journal`, so an early return releases it before the destructor runs,
        // which locks the same mutex and would otherwise block for ever.
        std::lock_guard dbLock(journal->m_dbMutex);
        sqlite3* db = journal->m_db;
        // The new journal is on the disk before anything it guards happens.
        if (Result<void> r = exec(db, path, "PRAGMA synchronous = FULL; BEGIN"); !r) {
            return tl::unexpected(r.error());
        }
        if (Result<void> r = exec(db, path, Schema); !r) {
            return tl::unexpected(r.error());
        }
        Statement insert(db, "INSERT INTO run (name, value) VALUES (?1, ?2)");
        const QList<std::pair<const char*, QString>> values = {
            {"format", QString::number(FormatVersion)},
            {"project", header.projectPath},
            {"source_hash", header.sourceHash},
            {"message_hash", header.messageHash},
            {"started", QString::number(QDateTime::currentMSecsSinceEpoch())},
            {"stamp", stamp.toString(QStringLiteral("MMddyy-HHmmss"))},
        };
        for (const auto& [name, value] : values) {
            // A statement that has run must be reset before new values can be bound. The names are
            // literals, so SQLITE_STATIC can refer to them without a copy.
            sqlite3_reset(insert.get());
            sqlite3_bind_text(insert.get(), 1, name, -1, SQLITE_STATIC);
            bindText(insert.get(), 2, value);
            if (sqlite3_step(insert.get()) != SQLITE_DONE) {
                return tl::unexpected(sqlFailure(db, path));
            }
        }
        if (Result<void> r = exec(db, path, "COMMIT; PRAGMA synchronous = NORMAL;"); !r) {
            return tl::unexpected(r.error());
        }
        // The commit made the contents durable, but the file's name is an entry of the folder and
        // could still be lost in a power cut.
        syncFolder(folder);
        return journal;
    }
    return fail(ErrorNumber::FileAccess, QStringLiteral("No journal name is free in \"%1\".").arg(folder));
}

Result<std::unique_ptr<SendJournal>> SendJournal::open(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        return tl::unexpected(journalFailure(path, QStringLiteral("does not exist.")));
    }
    // Taken before the database is opened, so a journal in use is reported with LockedError and
    // not as a database error.
    std::unique_ptr<QLockFile> lock = takeLock(path);
    if (!lock) {
        return fail(LockedError, lockedText());
    }
    std::unique_ptr<SendJournal> journal(new SendJournal(path, std::move(lock)));
    if (Result<void> connected = journal->connect(false); !connected) {
        return tl::unexpected(connected.error());
    }
    return journal;
}

Result<void> SendJournal::connect(bool create)
{
    std::lock_guard lock(m_dbMutex);
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // On failure the handle stays in m_db, where sqlFailure() reads the message from it and the
    // destructor closes it.
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db, flags, nullptr) != SQLITE_OK) {
        return tl::unexpected(sqlFailure(m_db, m_path));
    }
    sqlite3_busy_timeout(m_db, 10000);
    // The marks are written without waiting for the disk (see the class comment); the worker makes
    // the reservations durable and copies the WAL back into the database itself.
    if (Result<void> r = exec(m_db, m_path,
                              "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                              "PRAGMA wal_autocheckpoint = 0;");
        !r) {
        return r;
    }
    {
        Statement mode(m_db, "PRAGMA journal_mode");
        // SQLite answers with the mode really in force, which may not be the one asked for.
        // reserve() depends on WAL mode, since it makes a reservation durable by syncing the
        // "-wal" file.
        if (!mode.step() || mode.text(0) != QLatin1String("wal")) {
            return tl::unexpected(journalFailure(m_path, QStringLiteral("cannot be kept in WAL mode.")));
        }
    }
    if (!create) {
        Statement format(m_db, "SELECT value FROM run WHERE name = 'format'");
        // A database without a run table fails at ok(), one without the row at step(), and a text
        // that is no number converts to 0; all of them get the same message.
        if (!format.ok() || !format.step() || format.text(0).toInt() != FormatVersion) {
            return tl::unexpected(journalFailure(m_path, QStringLiteral("is not a send journal this program reads.")));
        }
    }
    sqlite3_wal_hook(
        m_db,
        [](void* self, sqlite3*, const char*, int frames) {
            static_cast<SendJournal*>(self)->m_walFrames.store(frames, std::memory_order_relaxed);
            return SQLITE_OK;
        },
        this);
    return {};
}

namespace {

// A journal's contents read without taking it: resolved as the next session will find them,
// unless a run holds it (then `locked`).
Result<Contents> readUnlocked(const QString& path, bool& locked)
{
    if (!QFileInfo::exists(path)) {
        return tl::unexpected(journalFailure(path, QStringLiteral("does not exist.")));
    }
    // Held only while reading, so a run cannot begin on it halfway through.
    const std::unique_ptr<QLockFile> lock = takeLock(path);
    locked = lock == nullptr;
    Connection c;
    if (Result<void> r = openConnection(c, path); !r) {
        return tl::unexpected(r.error());
    }
    Result<Contents> contents = readContents(c.db, path, true);
    // Without the lock the open session belongs to a run still going on, whose records on the wire
    // may yet get an answer, so they stay as they are. The resolution changes only the copy in
    // memory; beginSession() is what writes it.
    if (contents && lock) {
        resolve(*contents, currentBoot());
    }
    return contents;
}

} // namespace

Result<JournalInfo> SendJournal::inspect(const QString& path)
{
    bool locked = false;
    const Result<Contents> contents = readUnlocked(path, locked);
    if (!contents) {
        return tl::unexpected(contents.error());
    }
    JournalInfo info = infoOf(path, *contents);
    info.locked = locked;
    return info;
}

Result<QList<JournalRecord>> SendJournal::recordsOf(const QString& path)
{
    bool locked = false;
    Result<Contents> contents = readUnlocked(path, locked);
    if (!contents) {
        return tl::unexpected(contents.error());
    }
    QList<JournalRecord> out;
    out.reserve(static_cast<qsizetype>(contents->records.size()));
    for (RecordRow& row : contents->records) {
        out.append(std::move(row.record));
    }
    return out;
}

std::optional<JournalInfo> SendJournal::lastRunOf(const QString& folder, const QString& projectPath)
{
    if (projectPath.isEmpty()) {
        return std::nullopt; // an untitled mailing is never the same project again
    }
    QString newest;
    qint64 newestStarted = -1;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("Journal*.sqlite")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        Connection c;
        // A file that cannot be opened or read is passed over, so one bad journal does not hide
        // the others.
        if (!openConnection(c, path)) {
            continue;
        }
        const Result<Contents> header = readContents(c.db, path, false);
        if (!header || header->run.value(QStringLiteral("project")) != projectPath) {
            continue;
        }
        const qint64 started = header->run.value(QStringLiteral("started")).toLongLong();
        // With equal times the later name wins, because the names come sorted and the comparison
        // takes equals. Starting from -1 lets even a journal with time 0 be chosen.
        if (started >= newestStarted) {
            newest = path;
            newestStarted = started;
        }
    }
    if (newest.isEmpty()) {
        return std::nullopt;
    }
    // The search read only the headers; the counts and the lock state come from this full reading
    // of the one journal chosen.
    Result<JournalInfo> info = inspect(newest);
    if (!info) {
        return std::nullopt;
    }
    return *info;
}

JournalInfo SendJournal::info() const
{
    // Both mutexes are needed: fold() commits and then empties the marks file, and a reader
    // between the two would see old rows without the marks that belong on them. scoped_lock takes
    // the pair without a deadlock, whatever order others use.
    std::scoped_lock lock(m_marksMutex, m_dbMutex);
    Result<Contents> contents = readContents(m_db, m_path, true);
    if (!contents) {
        JournalInfo info;
        info.path = m_path;
        return info;
    }
    // Before beginSession() an open last session can only be one cut short. Afterwards it is this
    // object's own, and its records on the wire are not yet lost.
    if (m_session == 0) {
        resolve(*contents, currentBoot());
    }
    return infoOf(m_path, *contents);
}

QList<JournalRecord> SendJournal::records() const
{
    // Outcomes still in m_queued do not show here: they reach the marks file with the next
    // onTheWire() or fold().
    std::scoped_lock lock(m_marksMutex, m_dbMutex);
    Result<Contents> contents = readContents(m_db, m_path, true);
    QList<JournalRecord> out;
    if (!contents) {
        return out;
    }
    if (m_session == 0) {
        resolve(*contents, currentBoot());
    }
    out.reserve(static_cast<qsizetype>(contents->records.size()));
    for (RecordRow& row : contents->records) {
        out.append(std::move(row.record));
    }
    return out;
}

QString SendJournal::lastMessageHash() const
{
    std::lock_guard lock(m_dbMutex);
    const Result<Contents> contents = readContents(m_db, m_path, false);
    if (!contents) {
        return QString();
    }
    // From the newest session backwards, skipping those that stored no hash; the hash given to
    // create() serves when no session has one.
    for (auto s = contents->sessions.crbegin(); s != contents->sessions.crend(); ++s) {
        if (!s->messageHash.isEmpty()) {
            return s->messageHash;
        }
    }
    return contents->run.value(QStringLiteral("message_hash"));
}

Result<void> SendJournal::beginSession(Pass pass, bool resendUnknown, const QString& messageHash,
                                       const QString& activityLog)
{
    {
        std::lock_guard lock(m_dbMutex);
        // m_session keeps its number after endSession(), so one object serves one session and a
        // further one needs the journal opened again.
        if (m_session != 0) {
            return fail(ErrorNumber::InvalidArgument, QStringLiteral("A session of the journal is under way."));
        }
        // The resolution and the new session reach the disk before anything is sent.
        if (Result<void> r = exec(m_db, m_path, "PRAGMA synchronous = FULL; BEGIN IMMEDIATE"); !r) {
            return r;
        }
        // Puts the connection back to its usual state on failure: no transaction and NORMAL again.
        // The old session stays open, so a later attempt resolves it anew.
        const auto rollback = [this](const Failure& failure) -> Result<void> {
            sqlite3_exec(m_db, "ROLLBACK; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
            return tl::unexpected(failure);
        };
        Result<Contents> contents = readContents(m_db, m_path, true, true);
        if (!contents) {
            return rollback(contents.error());
        }
        const QString boot = currentBoot();
        if (const std::optional<qint64> cut = resolve(*contents, boot)) {
            // The rows as the marks file and the resolution left them.
            Statement update(m_db,
                             "INSERT INTO records (number, address, key, outcome, reply, message_id, "
                             "unknown_sends, session) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                             "ON CONFLICT (number) DO UPDATE SET address = excluded.address, key = excluded.key, "
                             "outcome = excluded.outcome, reply = excluded.reply, message_id = excluded.message_id, "
                             "unknown_sends = excluded.unknown_sends, session = excluded.session");
            for (const RecordRow& row : contents->records) {
                // Rows that neither the marks nor the resolution touched are already right in the
                // database.
                if (!row.changed) {
                    continue;
                }
                const JournalRecord& r = row.record;
                sqlite3_reset(update.get());
                sqlite3_bind_int(update.get(), 1, r.number);
                bindOptionalText(update.get(), 2, r.address);
                bindBlob(update.get(), 3, r.key);
                bindText(update.get(), 4, journalOutcomeName(r.outcome));
                bindText(update.get(), 5, r.reply);
                bindText(update.get(), 6, r.messageId);
                sqlite3_bind_int(update.get(), 7, r.unknownSends);
                sqlite3_bind_int64(update.get(), 8, row.session);
                if (sqlite3_step(update.get()) != SQLITE_DONE) {
                    return rollback(sqlFailure(m_db, m_path));
                }
            }
            // Closing the old session in the same transaction as its rows keeps the counting
            // right: were it still open, the next beginSession() would resolve it again and raise
            // unknownSends once more.
            Statement ended(m_db, "UPDATE sessions SET ended = ?1, how = 'cut short' WHERE id = ?2");
            bindText(ended.get(), 1, nowText());
            sqlite3_bind_int64(ended.get(), 2, *cut);
            if (sqlite3_step(ended.get()) != SQLITE_DONE) {
                return rollback(sqlFailure(m_db, m_path));
            }
        }
        Statement insert(m_db,
                         "INSERT INTO sessions (pass, resend_unknown, started, activity_log, message_hash, "
                         "boot) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        sqlite3_bind_text(insert.get(), 1, passName(pass), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert.get(), 2, resendUnknown ? 1 : 0);
        bindText(insert.get(), 3, nowText());
        bindText(insert.get(), 4, activityLog);
        bindText(insert.get(), 5, messageHash);
        bindText(insert.get(), 6, boot);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            return rollback(sqlFailure(m_db, m_path));
        }
        // Gives the id just inserted, because the id column is the rowid. It must be read before
        // another insert on this connection.
        const qint64 session = sqlite3_last_insert_rowid(m_db);
        if (Result<void> r = exec(m_db, m_path, "COMMIT; PRAGMA synchronous = NORMAL;"); !r) {
            return rollback(r.error());
        }
        // Prepared once and kept for the whole session, since writeRecords() runs it for each
        // record; the destructor finalizes it.
        if (sqlite3_prepare_v2(m_db, UpsertSql, -1, &m_upsert, nullptr) != SQLITE_OK) {
            return tl::unexpected(sqlFailure(m_db, m_path));
        }
        // The marks of a session cut short are in the database now: the file starts afresh.
        const QString marksPath = marksPathOf(m_path);
        // Removed only after the COMMIT. If the program dies between the two, the old marks do no
        // harm, because applyMarks() skips marks of another session.
        QFile::remove(marksPath);
        auto marks = std::make_unique<QFile>(marksPath);
        // Unbuffered hands each write to the system at once, so marks outlive a crash of the
        // program. Append makes writing go on at the new end after fold() has cut the file to
        // nothing.
        if (!marks->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            return tl::unexpected(
                journalFailure(m_path, QStringLiteral("cannot keep its marks file: ") + marks->errorString()));
        }
        std::lock_guard marksLock(m_marksMutex);
        m_marks = std::move(marks);
        // Set while both mutexes are held, so holding either is enough to read it: appendMarks()
        // has the one for the marks, reserve() and writeRecords() the one for the database.
        m_session = session;
    }
    // Started last, because the worker uses the session number, the marks file and the prepared
    // statement.
    startWorker();
    return {};
}

Result<void> SendJournal::setTotal(qint32 total)
{
    std::lock_guard lock(m_dbMutex);
    // Replaces an earlier total, so it can be called more than once.
    Statement insert(m_db, "INSERT OR REPLACE INTO run (name, value) VALUES ('total', ?1)");
    bindText(insert.get(), 1, QString::number(total));
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        return tl::unexpected(sqlFailure(m_db, m_path));
    }
    return {};
}

Result<void> SendJournal::writeRecords(const std::vector<JournalRecord>& records)
{
    // The caller holds m_dbMutex and an open transaction. The order counts when a number occurs
    // twice: record 7 on the wire, then record 7 sent, leaves one row saying sent.
    for (const JournalRecord& r : records) {
        sqlite3_reset(m_upsert);
        sqlite3_bind_int(m_upsert, 1, r.number);
        bindOptionalText(m_upsert, 2, r.address);
        bindBlob(m_upsert, 3, r.key);
        bindText(m_upsert, 4, journalOutcomeName(r.outcome));
        bindText(m_upsert, 5, r.reply);
        bindText(m_upsert, 6, r.messageId);
        sqlite3_bind_int64(m_upsert, 7, m_session);
        if (sqlite3_step(m_upsert) != SQLITE_DONE) {
            return tl::unexpected(sqlFailure(m_db, m_path));
        }
    }
    return {};
}

Result<void> SendJournal::onTheWire(const JournalRecord& record)
{
    // After a failure no further message may go out, because its mark could not be relied on.
    if (std::optional<Failure> failed = failure()) {
        return tl::unexpected(*failed);
    }
    // Held to the end, so that fold() cannot commit and empty the file between the write and the
    // entry in m_unfolded; the two must describe the same marks.
    std::lock_guard marks(m_marksMutex);
    std::vector<JournalRecord> records;
    {
        std::lock_guard q(m_queueMutex);
        // The waiting outcomes go into the same write, ahead of the new mark, which keeps the file
        // in the order of events. Swapping holds the queue only for a moment, so settle() does not
        // wait for the file.
        records.swap(m_queued);
    }
    JournalRecord mark = record;
    mark.outcome = JournalOutcome::OnTheWire;
    // A retried record may still carry the answer of its earlier attempt, which says nothing about
    // this one.
    mark.reply.clear();
    mark.messageId.clear();
    records.push_back(std::move(mark));

    const Result<void> appended = appendMarks(records);
    // Kept even when the write failed, so fold() can still bring the records into the database.
    std::move(records.begin(), records.end(), std::back_inserter(m_unfolded));
    if (appended && m_unfolded.size() >= FlushCount) {
        std::lock_guard state(m_stateMutex);
        m_flushWanted = true;
        m_wake.notify_one();
    }
    return appended;
}

Result<void> SendJournal::appendMarks(const std::vector<JournalRecord>& records)
{
    QByteArray bytes;
    for (const JournalRecord& r : records) {
        // The marks are gathered into one block and written with one call. The caller holds
        // m_marksMutex.
        appendMark(bytes, m_session, r);
    }
    // A short write counts as a failure too, since a mark cut off in the middle ends the reading
    // in applyMarks(). Without an open marks file, before beginSession() or after endSession(),
    // this fails as well.
    if (!m_marks || m_marks->write(bytes) != bytes.size()) {
        const Failure failed = journalFailure(
            m_path, QStringLiteral("cannot be written: ") + (m_marks ? m_marks->errorString() : QString()));
        markFailed(failed);
        return tl::unexpected(failed);
    }
    return {};
}

Result<void> SendJournal::fold()
{
    std::lock_guard marks(m_marksMutex);
    std::vector<JournalRecord> queued;
    {
        std::lock_guard q(m_queueMutex);
        queued.swap(m_queued);
    }
    // Makes a call without new records cost nothing, as when the destructor follows endSession().
    if (queued.empty() && m_unfolded.empty()) {
        return {};
    }
    // The queued outcomes go to the marks file first, so that it alone always holds everything
    // after the database's rows, in order.
    if (!queued.empty() && m_marks) {
        (void)appendMarks(queued);
    }
    std::move(queued.begin(), queued.end(), std::back_inserter(m_unfolded));
    const Result<void> committed = commitRecords(m_unfolded);
    // The file is emptied only after the COMMIT, and on failure the list stays for the next try.
    // If the program dies between the COMMIT and the resize, applying the marks again gives the
    // same rows.
    if (committed) {
        m_unfolded.clear();
        if (m_marks) {
            m_marks->resize(0);
        }
    }
    return committed;
}

Result<void> SendJournal::commitRecords(const std::vector<JournalRecord>& records)
{
    std::lock_guard lock(m_dbMutex);
    Result<void> written = exec(m_db, m_path, "BEGIN");
    if (written) {
        written = writeRecords(records);
    }
    if (written) {
        written = exec(m_db, m_path, "COMMIT");
    }
    if (!written) {
        // `written` already holds the error text, which this call would replace. When BEGIN itself
        // failed there is no transaction, and the error of the ROLLBACK is ignored.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        // Takes m_stateMutex while m_dbMutex is held, so code that holds m_stateMutex must not ask
        // for m_dbMutex.
        markFailed(written.error());
    }
    return written;
}

void SendJournal::settle(const JournalRecord& record)
{
    size_t queued = 0;
    {
        std::lock_guard q(m_queueMutex);
        // Touches memory only, so the thread that got the answer does not wait for a file. If the
        // program dies before the queue is written, the record still stands on the wire and is
        // resolved as possibly delivered.
        m_queued.push_back(record);
        queued = m_queued.size();
    }
    if (queued >= FlushCount) {
        std::lock_guard state(m_stateMutex);
        m_flushWanted = true;
        m_wake.notify_one();
    }
}

bool SendJournal::prepare(qint32 number)
{
    std::unique_lock lock(m_stateMutex);
    if (m_failure) {
        return false;
    }
    // Reserve the next batch while half of this one is still ahead, so that in a fast run it is on
    // the disk before it is needed. Batches grow while the requests come quickly and shrink back to
    // one record in a slow run, which bounds what a power cut can leave possibly delivered.
    if (m_requested - number < m_batch / 2 || m_requested < number) {
        const auto now = std::chrono::steady_clock::now();
        // With 16 requested and a batch of 8, record 12 asks for nothing, since 16 - 12 is not
        // below 4. Record 13 does, and if the last request was less than a second ago the batch
        // becomes 16.
        m_batch = now - m_lastRequest < FastRequests ? std::min(m_batch * 2, MaxBatch) : 1;
        m_lastRequest = now;
        // In that example max(16, 12) + 16 gives 32. The max also covers a number beyond the
        // reservations: with 16 requested and a slow run, record 40 gives max(16, 39) + 1 = 40,
        // exactly itself.
        m_requested = std::max(m_requested, number - 1) + m_batch;
        m_wake.notify_one();
    }
    // Returns at once when the number is already on the disk. Otherwise it waits for reserve() or
    // markFailed(), so it needs the running worker. After a failure the answer is false even for a
    // number that is reserved.
    m_reserved.wait(lock, [&] { return m_durable >= number || m_failure.has_value(); });
    return !m_failure;
}

void SendJournal::reserve(qint32 through)
{
    {
        std::lock_guard lock(m_dbMutex);
        // Runs outside a transaction, so it commits by itself, and in NORMAL mode that commit does
        // not wait for the disk; the sync below does.
        Statement update(m_db, "UPDATE sessions SET reserved_through = ?1 WHERE id = ?2");
        sqlite3_bind_int(update.get(), 1, through);
        sqlite3_bind_int64(update.get(), 2, m_session);
        if (sqlite3_step(update.get()) != SQLITE_DONE) {
            markFailed(sqlFailure(m_db, m_path));
            return;
        }
    }
    // Forced to the disk outside the lock, so the marks of the connections go on meanwhile.
    if (!syncFileData(m_path + QStringLiteral("-wal"))) {
        markFailed(journalFailure(m_path, QStringLiteral("cannot be written to the disk.")));
        return;
    }
    std::lock_guard state(m_stateMutex);
    // Raised only after the sync, because prepare() lets messages go on the strength of this
    // number. Raised earlier, a power cut could leave a message sent and no trace of it.
    m_durable = std::max(m_durable, through);
    m_reserved.notify_all();
}

void SendJournal::checkpoint(sqlite3* db)
{
    // A passive checkpoint never waits for the writers and they never wait for it.
    int frames = 0;
    int copied = 0;
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) == SQLITE_OK
        && copied >= frames) {
        // The count is cleared only when the whole WAL was copied. After a partial copy, with a
        // reader in the way for instance, it stays and the worker tries again on its next round.
        m_walFrames.store(0, std::memory_order_relaxed);
    }
}

void SendJournal::startWorker()
{
    {
        std::lock_guard state(m_stateMutex);
        m_quit = false;
    }
    m_worker = std::thread([this] { work(); });
}

void SendJournal::stopWorker()
{
    {
        std::lock_guard state(m_stateMutex);
        m_quit = true;
        // The flag is set under the mutex, which is released before the join; the worker needs it
        // to see the flag, so holding it would block both for ever.
        m_wake.notify_all();
    }
    // False after an earlier join or when no session was begun, so endSession() and the destructor
    // can both call this.
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void SendJournal::work()
{
    // A connection of its own, so that copying the WAL does not hold m_dbMutex and keep commits
    // and reservations waiting.
    Connection checkpointer;
    if (openConnection(checkpointer, m_path)) {
        sqlite3_exec(checkpointer.db, "PRAGMA wal_autocheckpoint = 0", nullptr, nullptr, nullptr);
    }
    auto lastFlush = std::chrono::steady_clock::now();
    for (;;) {
        qint32 reserveThrough = 0;
        bool quit = false;
        bool flushWanted = false;
        {
            std::unique_lock state(m_stateMutex);
            m_wake.wait_for(state, FlushInterval,
                            [this] { return m_quit || m_flushWanted || (m_requested > m_durable && !m_failure); });
            quit = m_quit;
            if (m_requested > m_durable && !m_failure) {
                // Takes the newest request, which may cover several made since the last round.
                // After a failure none is tried, and the wait above ignores them too; otherwise
                // the loop would spin without a pause.
                reserveThrough = m_requested;
            }
            flushWanted = m_flushWanted;
            m_flushWanted = false;
        }
        // Comes before the folding, because a sender may be waiting in prepare() for it.
        if (reserveThrough > 0) {
            reserve(reserveThrough);
        }
        const auto now = std::chrono::steady_clock::now();
        // On quitting it folds once more whatever the time, so what was queued before the stop is
        // written.
        if (quit || flushWanted || now - lastFlush >= FlushInterval) {
            (void)fold();
            lastFlush = now;
        }
        if (checkpointer.db && m_walFrames.load(std::memory_order_relaxed) >= CheckpointFrames) {
            checkpoint(checkpointer.db);
        }
        // Tested only here, at the end, so the round that sees the flag still does its work.
        if (quit) {
            return;
        }
    }
}

void SendJournal::markFailed(const Failure& failure)
{
    std::lock_guard state(m_stateMutex);
    // The first failure is kept and logged; later ones are mostly its consequences and are not
    // written again. From then on prepare() and onTheWire() refuse.
    if (!m_failure) {
        m_failure = failure;
        WriteErrorLog(QStringLiteral("SendJournal"), failure);
    }
    // The waiters in prepare() must be woken, since m_durable may not move any more.
    m_reserved.notify_all();
}

std::optional<Failure> SendJournal::failure() const
{
    std::lock_guard state(m_stateMutex);
    return m_failure;
}

Result<void> SendJournal::endSession(End end)
{
    // The worker is stopped first so that it cannot fold or reserve while the session is closed.
    // If folding or closing fails, the session stays open with its marks file, and the next
    // beginSession() can still resolve it.
    stopWorker();
    if (Result<void> folded = fold(); !folded) {
        return folded;
    }
    if (Result<void> ended = markEnded(end); !ended) {
        return ended;
    }
    // Every mark is in the database, on the disk, in a session that ended.
    std::lock_guard marks(m_marksMutex);
    if (m_marks) {
        m_marks.reset();
        // Last of all: the marks may go only when the rows and the end of the session are durable
        // without them.
        QFile::remove(marksPathOf(m_path));
    }
    return {};
}

Result<void> SendJournal::markEnded(End end)
{
    std::lock_guard lock(m_dbMutex);
    // Lets endSession() be called without a session or a second time; the first end is kept.
    if (m_session == 0 || m_sessionEnded) {
        return {};
    }
    Statement update(m_db, "UPDATE sessions SET ended = ?1, how = ?2 WHERE id = ?3");
    bindText(update.get(), 1, nowText());
    sqlite3_bind_text(update.get(), 2, endName(end), -1, SQLITE_STATIC);
    sqlite3_bind_int64(update.get(), 3, m_session);
    if (sqlite3_step(update.get()) != SQLITE_DONE) {
        return tl::unexpected(sqlFailure(m_db, m_path));
    }
    m_sessionEnded = true;
    // Everything on the disk, and the WAL folded back into the database.
    if (!syncFileData(m_path + QStringLiteral("-wal"))) {
        return tl::unexpected(journalFailure(m_path, QStringLiteral("cannot be written to the disk.")));
    }
    // Copies the WAL into the database and cuts it to zero length. The result is not checked,
    // because the synced WAL already holds everything and SQLite reads it when the journal is next
    // opened.
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return {};
}

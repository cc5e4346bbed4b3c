#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QFile;
class QLockFile;
struct sqlite3;
struct sqlite3_stmt;

// What became of one record, as a journal keeps it.
enum class JournalOutcome {
    NotAttempted, // never handed to a connection (no row at all, for a record never read)
    OnTheWire, // handed to a connection, no answer yet: after a crash, possibly delivered
    Sent,
    Refused, // the server refused it, or it never reached the server: safe to send again
    PossiblyDelivered, // the whole message went out and the answer never came
    LocalFailure, // it could not be made or handed over here (a file missing, an address refused)
    Skipped, // no usable address
};

// The journal's name of an outcome: "not attempted", "on the wire", "sent", "refused",
// "possibly delivered", "local failure", "skipped".
QString journalOutcomeName(JournalOutcome outcome);

// One record of a journal.
struct JournalRecord
{
    qint32 number = 0;
    std::optional<QString> address; // the To value as read; std::nullopt for a Null
    QByteArray key; // the hash of the record's merge values; empty when not known
    JournalOutcome outcome = JournalOutcome::NotAttempted;
    QString reply; // the server's reply, or why it failed here
    QString messageId;
    int unknownSends = 0; // how often it went out and its delivery was left unknown

    bool operator==(const JournalRecord&) const = default;
};

// A journal as a whole. Unless another run holds it, it reads as the next session will find it: a
// run cut short (a crash, kill -9, a power cut) is already resolved, its records on the wire
// counted as possibly delivered.
struct JournalInfo
{
    QString path;
    QString projectPath; // absolute; empty for an untitled mailing
    QString sourceHash; // of the source fields and the field map the run began with
    QString messageHash; // of the message fields the run began with
    QDateTime started; // UTC
    std::optional<qint32> total; // the record count, once the source gave it
    bool locked = false; // a run holds it now

    qint32 sent = 0;
    qint32 refused = 0;
    qint32 possiblyDelivered = 0;
    qint32 localFailures = 0;
    qint32 skipped = 0;

    // The last session reached the end of the records (not stopped, failed or cut short).
    bool lastSessionFinished = false;

    qint32 failed() const { return refused + localFailures; }
    qint32 settled() const { return sent + refused + possiblyDelivered + localFailures + skipped; }
    // Records never handed over for good (not attempted, or never read).
    qint32 left() const { return total ? std::max(0, *total - settled()) : 0; }
    // Records are left, or a session that did not finish left records possibly delivered: a
    // resume can send them again when asked.
    bool unfinished() const
    {
        return total.has_value() && (left() > 0 || (possiblyDelivered > 0 && !lastSessionFinished));
    }
};

// The send journal of one run: which record went on the wire and what became of it, kept in an
// SQLite database in WAL mode beside the activity logs (Logs/JournalMMDDYY-HHMMSS[-n].sqlite), so
// that a run cut short by a crash, kill -9 or a power cut can be resumed without sending any
// record twice without asking, and without leaving one out. A resumed run, or a retry of the
// failed records, continues the same journal in a session of its own.
//
// How a record is never sent twice silently:
// - Before a message goes on the wire, its record is marked "on the wire" (onTheWire, which also
//   carries the outcomes settled since the last mark) by one append to the session's marks file
//   beside the database (JournalMMDDYY-HHMMSS.sqlite-marks). The appends are not forced to the
//   disk: after a crash or kill -9 the system still has every one, so after one the journal names
//   exactly the messages that were on the wire. Whoever reads the journal reads the marks file over
//   the database; the worker copies the marks into the database in batches and empties the file.
// - A power cut can lose them. So before a batch of messages goes on the wire, the records up to
//   the batch's last one are reserved in one commit that is forced to the disk (prepare). A
//   session cut short under another boot of the system than its own has its reserved records
//   that did not settle counted as possibly delivered.
// - Outcomes are queued (settle) and written in batches: with the next mark, or by the worker.
//
// A run holds a lock on its journal from create() or open() until the object goes away.
//
// The object keeps a private worker thread for the writes nobody waits for: the reservations and
// their flush to the disk, the queued outcomes and the checkpoints of the WAL. Every other member
// is called from one thread at a time, except onTheWire and settle, which any thread may call.
class SendJournal
{
public:
    // What a session is for.
    enum class Pass { Send, Resume, RetryFailed };
    // How a session ended.
    enum class End { Finished, Stopped, Failed };

    struct Header
    {
        QString projectPath;
        QString sourceHash;
        QString messageHash;
    };

    // The refusal when another run holds the journal.
    static QString lockedText() { return QStringLiteral("This project is being sent by another run."); }
    // The failure number of that refusal.
    static constexpr qint32 LockedError = 70;

    // A new journal in `folder` (made when missing), named after the run's start `stamp` (the
    // activity log's), with "-2", "-3" ... when a journal of that second exists.
    static Result<std::unique_ptr<SendJournal>> create(const QString& folder, const QDateTime& stamp,
                                                       const Header& header);
    // An existing journal, for a new session; fails with LockedError while another run holds it.
    static Result<std::unique_ptr<SendJournal>> open(const QString& path);
    // A journal as it stands, read without taking it ...
    static Result<JournalInfo> inspect(const QString& path);
    // ... and its records, in record order.
    static Result<QList<JournalRecord>> recordsOf(const QString& path);
    // The journal of the last run of the project at `projectPath` (absolute) in `folder`, if any.
    static std::optional<JournalInfo> lastRunOf(const QString& folder, const QString& projectPath);

    ~SendJournal(); // ends the worker; a session not ended stays as cut short
    SendJournal(const SendJournal&) = delete;
    SendJournal& operator=(const SendJournal&) = delete;

    QString path() const { return m_path; }
    JournalInfo info() const;
    // Every record with a row, in record order.
    QList<JournalRecord> records() const;
    // The message hash of the last session that began; the run's own before any did.
    QString lastMessageHash() const;

    // Starts a session: a session cut short is resolved first (see the class comment).
    Result<void> beginSession(Pass pass, bool resendUnknown, const QString& messageHash, const QString& activityLog);
    Result<void> setTotal(qint32 total);
    // Waits until record `number` may go on the wire (its reservation is on the disk); false when
    // the journal cannot be written.
    bool prepare(qint32 number);
    // Marks a record "on the wire" (with its address and key) and writes the outcomes queued so
    // far; nothing of its message may go out before this has returned without a failure.
    Result<void> onTheWire(const JournalRecord& record);
    // Queues a record's outcome.
    void settle(const JournalRecord& record);
    // Writes everything queued and ends the session, on the disk.
    Result<void> endSession(End end);
    // Why the journal cannot be written any more, once that has happened.
    std::optional<Failure> failure() const;

private:
    SendJournal(QString path, std::unique_ptr<QLockFile> lock);
    Result<void> connect(bool create);
    Result<void> writeRecords(const std::vector<JournalRecord>& records); // m_dbMutex held
    // Writes `records` in one transaction; a failure is kept as the journal's. Takes m_dbMutex.
    Result<void> commitRecords(const std::vector<JournalRecord>& records);
    // Appends `records` to the marks file; m_marksMutex held.
    Result<void> appendMarks(const std::vector<JournalRecord>& records);
    // Copies the marks and the queued outcomes into the database and empties the marks file.
    Result<void> fold(); // takes m_marksMutex, then m_dbMutex
    Result<void> markEnded(End end); // the session's end, on the disk
    void markFailed(const Failure& failure);
    void startWorker();
    void stopWorker();
    void work();
    void reserve(qint32 through);
    void checkpoint(sqlite3* db);

    const QString m_path;
    std::unique_ptr<QLockFile> m_lock;

    mutable std::mutex m_dbMutex; // every use of m_db
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
    qint64 m_session = 0;
    bool m_sessionEnded = false;

    std::mutex m_queueMutex;
    std::vector<JournalRecord> m_queued;

    // Taken before m_dbMutex where both are needed.
    mutable std::mutex m_marksMutex;
    std::unique_ptr<QFile> m_marks; // the session's marks file
    std::vector<JournalRecord> m_unfolded; // in the marks file, not yet in the database

    // The worker's state.
    mutable std::mutex m_stateMutex;
    std::condition_variable m_wake; // something for the worker to do
    std::condition_variable m_reserved; // m_durable moved, or a failure
    qint32 m_requested = 0; // records up to here are to be reserved
    qint32 m_durable = 0; // records up to here are reserved on the disk
    qint32 m_batch = 1;
    std::chrono::steady_clock::time_point m_lastRequest;
    bool m_flushWanted = false;
    bool m_quit = false;
    std::optional<Failure> m_failure;
    std::atomic_int m_walFrames {0}; // frames in the WAL since the last checkpoint
    std::thread m_worker;
};

#pragma once

#include "engine/Result.h"
#include "engine/SnapshotFeed.h"
#include "mail/MailComponent.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class Prompter;

// How a send run ended.
struct SendSummary
{
    qint32 total = 0; // the record count the source gave
    qint32 handled = 0; // the number of the last record handled (the counter's n)
    qint32 sent = 0;
    qint32 failed = 0; // refused, possibly delivered and abandoned messages
    qint32 maybeDelivered = 0; // of the failed: the connection was lost before the server's answer
    qint32 skipped = 0;
    bool stopped = false; // Stop was seen before the end of the records
    std::optional<Failure> failure; // the failure that ended the run (it is in the error log)

    bool endedEarly() const { return stopped || failure.has_value(); }
};
Q_DECLARE_METATYPE(SendSummary)

// The answer to "may the run begin?".
enum class SendStart {
    Go,
    Missing, // validation listed something missing (and showed it)
    NotConfirmed, // the user did not answer Yes
};

// One Send command: validation and confirmation, then the walk over the records of the project's
// source, each record skipped or merged and sent, with the delay between records, the activity
// log, the status texts, the counter and the progress. It never touches a widget: what the window
// shows leaves as signals, emitted from the thread that runs the walk (queued to the window when
// that is a worker thread).
//
// The project and settings come from feeds the front end keeps current. The record source, the
// column names and the From override are taken once, when the walk starts; the message fields,
// the delay and Log Activity are taken from the latest snapshot each time they are used, so an
// edit made during a run applies to the next message.
//
// The walk reads and merges the next records while a message is on the wire; a connection that
// goes free takes the next merged message at once, strictly in record order. At delay 0 a second
// SMTP connection may carry every other message, so one message is built and sent while the
// previous one is still on the wire. The records still settle one after the other in their order:
// their status texts, rows, counter and progress come out exactly as from a walk that handles one
// record at a time, and a Stop is seen before a record read ahead begins.
class SendRun : public QObject
{
    Q_OBJECT

public:
    SendRun(std::shared_ptr<const ProjectFeed> project, std::shared_ptr<const SettingsFeed> settings,
            MailComponentFactory mailFactory = createSmtpMailComponent, QObject* parent = nullptr);
    ~SendRun() override; // waits for a run started with start()

    // The first steps of the command, on the caller's thread because they show dialogs:
    // validation with the source checks (false when something is missing; the box shows it),
    // then "Are you sure you want to begin sending emails?" unless `confirmed` says the user
    // already agreed.
    SendStart confirm(Prompter& prompter, bool confirmed = false) const;
    bool validate(Prompter& prompter) const;
    static bool askToBegin(Prompter& prompter);

    // The rest of the command, blocking: opens the activity log when Log Activity is ticked,
    // walks the records, shows "Finished Processing Messages" and closes the log when Log
    // Activity is ticked at the end. Any thread. Emits finished() with the summary it returns.
    SendSummary run();
    // run() on a thread of its own; finished() tells when it is done.
    void start();
    bool isRunning() const { return m_running.load(); }
    // Blocks until a run started with start() has ended.
    void wait();

    // The walk over the records alone. The end of the run (source closed, mail component ended
    // and released) is reached on every path; a failure that ends the walk is written to the
    // error log and reported in the summary.
    SendSummary ProcessRecords();

    // Asks the run to end: seen before the next record begins; a record under way is finished,
    // its send included. Safe from any thread and from a signal handler.
    void requestStop() noexcept { m_stopRequested.store(true, std::memory_order_relaxed); }
    bool stopRequested() const noexcept { return m_stopRequested.load(std::memory_order_relaxed); }

    // How many SMTP connections may carry messages at once while the delay is 0 (1 to 2; 2 by
    // default). The second is opened only after the first has delivered a message, and given up
    // when it cannot take its first message. Read when the walk starts.
    void setMaxConnections(int connections);

Q_SIGNALS:
    // Panel 1 (what is being done) or 3 (the counter) of the status bar.
    void statusText(int panel, const QString& text);
    void progressRange(int minimum, int maximum);
    void progressValue(int value);
    void finished(const SendSummary& summary);

private:
    class Walk;
    friend class Walk;

    std::shared_ptr<const ProjectFeed> m_project;
    std::shared_ptr<const SettingsFeed> m_settings;
    MailComponentFactory m_mailFactory;
    std::atomic_int m_maxConnections {2};
    std::atomic_bool m_stopRequested {false};
    static_assert(std::atomic_bool::is_always_lock_free, "requestStop must be safe in a signal handler");
    std::atomic_bool m_running {false};
    std::thread m_thread;
};

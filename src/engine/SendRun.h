#pragma once

#include "base/FieldMap.h"
#include "base/SourceFields.h"
#include "engine/JournalPlan.h"
#include "engine/SendFeeds.h"
#include "engine/SendSummary.h"
#include "logs/SendJournal.h"
#include "mail/MailComponent.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class Prompter;

// The answer to "may the run begin?".
enum class SendStart {
    Go,
    Missing, // validation listed something missing (and showed it)
    NotConfirmed, // the user did not answer Yes
};

// One Send command: validation and confirmation, then the walk over the records of the source,
// each record skipped or merged and sent, with the delay between records, the activity log, the
// status texts, the counter and the progress (RecordWalk, MailLane). It never touches a widget:
// what the window shows leaves as signals, emitted from the thread that runs the walk (queued to
// the window when that is a worker thread).
//
// The record source and the field map are given once; the From override is taken from the
// message when the walk starts. The message fields, the delay and Log Activity are taken from the
// latest snapshot of the feed each time they are used, so an edit made during a run applies to the
// next message.
class SendRun : public QObject
{
    Q_OBJECT

public:
    SendRun(SourceFields source, FieldMap fieldMap, std::shared_ptr<const MessageFeed> message,
            std::shared_ptr<const SettingsFeed> settings, MailComponentFactory mailFactory = createSmtpMailComponent,
            QObject* parent = nullptr);
    ~SendRun() override; // waits for a run started with start()

    // The journal the run keeps (by default none): a new one for the project at `projectPath`
    // (absolute; empty for an untitled mailing), named like the run's activity log ...
    void keepNewJournal(const QString& projectPath);
    // ... or `journal` (opened, so locked, by the caller), continued to resume the run or to retry
    // its failed records. The run first reads the records the journal knows and refuses to begin
    // when they have changed (the summary's refusal). The journal is let go when the run ends.
    void continueJournal(std::shared_ptr<SendJournal> journal, SendJournal::Pass pass, bool resendUnknown);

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

    // How many SMTP connections may carry messages at once while the delay is 0 (1 to 8; by
    // default [SMTP] Connections of the settings the run starts with). Another is opened only
    // after the first has delivered a message and while every open one is busy, and given up when
    // it cannot take its first message. Read when the walk starts.
    void setMaxConnections(int connections);
    int maxConnections() const { return m_maxConnections.load(); }

    const SourceFields& source() const { return m_source; }
    const FieldMap& fieldMap() const { return m_fieldMap; }
    const MessageFeed& messageFeed() const { return *m_message; }
    const SettingsFeed& settingsFeed() const { return *m_settings; }
    const MailComponentFactory& mailFactory() const { return m_mailFactory; }
    // The journal of the session under way (nullptr without one) and the records it hands over.
    SendJournal* activeJournal() const { return m_activeJournal; }
    const JournalPlan& plan() const { return m_plan; }

Q_SIGNALS:
    // Panel 1 (what is being done) or 3 (the counter) of the status bar.
    void statusText(int panel, const QString& text);
    void progressRange(int minimum, int maximum);
    void progressValue(int value);
    void finished(const SendSummary& summary);

private:
    enum class JournalMode { None, New, Continue };
    // A continued journal: its plan, and whether the records still match it.
    SendSummary checkJournal(const MessageFields& message);
    std::optional<Failure> beginJournal(const QDateTime& startedAt, const MessageFields& message,
                                        const QString& activityLog);
    void endJournal(SendSummary& summary);

    const SourceFields m_source;
    const FieldMap m_fieldMap;
    std::shared_ptr<const MessageFeed> m_message;
    std::shared_ptr<const SettingsFeed> m_settings;
    MailComponentFactory m_mailFactory;
    std::atomic_int m_maxConnections {0}; // 0: the settings' number
    std::atomic_bool m_stopRequested {false};
    static_assert(std::atomic_bool::is_always_lock_free, "requestStop must be safe in a signal handler");
    std::atomic_bool m_running {false};
    JournalMode m_journalMode = JournalMode::None;
    QString m_projectPath;
    std::shared_ptr<SendJournal> m_journal;
    SendJournal::Pass m_pass = SendJournal::Pass::Send;
    bool m_resendUnknown = false;
    JournalPlan m_plan;
    SendJournal* m_activeJournal = nullptr;
    std::thread m_thread;
};

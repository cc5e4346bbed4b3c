#pragma once

#include "base/FieldMap.h"
#include "base/MessageFields.h"
#include "base/SourceFields.h"
#include "engine/SendFeeds.h"
#include "engine/SendRun.h"
#include "engine/SendSummary.h"
#include "mail/MailComponent.h"
#include "projects/AppSettings.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class Prompter;
class TestSendRun;

// The send commands of one front end: it owns the feeds of the message and the settings, the mail
// component factory, and the send or test send under way, and knows whether one is. The window
// starts runs on threads of their own and hears back through the signals; the command line runs
// them on its own thread. At most one runs at a time.
class SendSession : public QObject
{
    Q_OBJECT

public:
    explicit SendSession(QObject* parent = nullptr);
    ~SendSession() override; // asks a run under way to stop and waits for it

    // The mail component every later send or test send creates (tests point it at a peer).
    void setMailComponentFactory(MailComponentFactory factory);

    // New snapshots for the next message of a run, and for the next run.
    void publishMessage(const MessageFields& message);
    void publishSettings(const AppSettings& settings);
    std::shared_ptr<const MessageFields> message() const { return m_message->latest(); }
    std::shared_ptr<const AppSettings> settings() const { return m_settings->latest(); }

    // True from the start of a send or test send (a test send's address box included) until it has
    // returned; busyChanged() tells both moments.
    bool busy() const { return m_busy; }

    // Send: validation and the question on the caller's thread, then the run on a thread of its
    // own. The record source and the field map are the run's from here on. The run keeps a journal;
    // when the last run of the project at `projectPath` (absolute; empty for an untitled mailing)
    // did not finish, the question is "Resume (N records left)", "Start over" or "Cancel".
    SendStart startSend(const SourceFields& source, const FieldMap& fieldMap, Prompter& prompter,
                        const QString& projectPath = QString());
    // Retry failed: the records of the project's last run that were refused or failed here are
    // sent again, after the same validation and question. False when nothing was started.
    bool startRetryFailed(const SourceFields& source, const FieldMap& fieldMap, Prompter& prompter,
                          const QString& projectPath);
    // Test Send: validation and the address on the caller's thread, then the send on a thread of
    // its own. False when nothing was started (something missing, no address).
    bool startTestSend(Prompter& prompter);

    // The same commands for the command line, each step on the caller's thread; the signals are
    // emitted as the run goes. A run made by newSendRun() is the session's until it is destroyed.
    std::unique_ptr<SendRun> newSendRun(const SourceFields& source, const FieldMap& fieldMap) const;

    // Asks the send under way to end after the record under way. Safe from a signal handler.
    void requestStop() noexcept;

Q_SIGNALS:
    // Panel 1 (what is being done) or 3 (the counter) of the status bar.
    void statusText(int panel, const QString& text);
    void progressRange(int minimum, int maximum);
    void progressValue(int value);
    // A send or a test send has returned (emitted once busy() is false again).
    void sendFinished(const SendSummary& summary);
    void testSendFinished(bool sent);
    void busyChanged(bool busy);

private:
    template <typename Run> void forwardSignals(Run* run);
    void startRun(std::unique_ptr<SendRun> send);
    // Opens the journal of the last run for a new session; shows why when it cannot.
    std::shared_ptr<SendJournal> openJournal(const JournalInfo& run, Prompter& prompter);
    void setBusy(bool busy);
    void endRun();

    std::shared_ptr<MessageFeed> m_message = std::make_shared<MessageFeed>();
    std::shared_ptr<SettingsFeed> m_settings = std::make_shared<SettingsFeed>();
    MailComponentFactory m_mailFactory = createSmtpMailComponent;
    std::unique_ptr<SendRun> m_send;
    std::unique_ptr<TestSendRun> m_testSend;
    std::atomic<SendRun*> m_stoppable {nullptr};
    bool m_busy = false;
};

#pragma once

#include "engine/SendEmail.h"
#include "engine/SendFeeds.h"
#include "mail/MailComponent.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class Prompter;

// One Test Send command, built like a send run so the window stays responsive during the SMTP
// dialogue: the dialogs on the caller's thread, the send itself on a thread of its own, and what
// the window shows leaving as the same signals a send run emits.
class TestSendRun : public QObject
{
    Q_OBJECT

public:
    TestSendRun(std::shared_ptr<const MessageFeed> message, std::shared_ptr<const SettingsFeed> settings,
                MailComponentFactory mailFactory = createSmtpMailComponent, QObject* parent = nullptr);
    ~TestSendRun() override; // waits for a send started with start()

    // The first steps of the command, on the caller's thread because they show dialogs: validation
    // without the source checks (false when something is missing; the box shows it), then the
    // input box asking for the address: the answer with the blanks at its ends removed, or
    // std::nullopt when the box was cancelled or the answer was blank.
    bool validate(Prompter& prompter) const;
    static std::optional<QString> askAddress(Prompter& prompter);

    // Sends the one test message to `address` with the latest message and settings, blocking;
    // emits finished() when done. std::nullopt when the address is blank (nothing is sent).
    std::optional<RecordOutcome> run(const QString& address);
    // run() on a thread of its own.
    void start(const QString& address);
    bool isRunning() const { return m_running.load(); }
    void wait();

Q_SIGNALS:
    void statusText(int panel, const QString& text);
    void progressRange(int minimum, int maximum);
    void progressValue(int value);
    void finished(bool sent);

private:
    std::shared_ptr<const MessageFeed> m_message;
    std::shared_ptr<const SettingsFeed> m_settings;
    MailComponentFactory m_mailFactory;
    std::atomic_bool m_running {false};
    std::thread m_thread;
};

/*
 * Drives a test send from dialogs to result: validate() and askAddress() talk to the user, then
 * run() sends on the calling thread, or start() does so on m_thread. The callbacks given to
 * TestSend become signals, emitted on whichever thread runs the send. m_running lets one started
 * send through at a time.
 */
#include "TestSendRun.h"

#include "base/Blanks.h"
#include "base/MailingProject.h"
#include "base/Prompter.h"
#include "engine/TestSend.h"
#include "engine/ValidateData.h"

TestSendRun::TestSendRun(std::shared_ptr<const MessageFeed> message, std::shared_ptr<const SettingsFeed> settings,
                         MailComponentFactory mailFactory, QObject* parent)
    : QObject(parent)
    , m_message(std::move(message))
    , m_settings(std::move(settings))
    , m_mailFactory(std::move(mailFactory))
{
}

TestSendRun::~TestSendRun()
{
    // The thread's lambda uses this object, and destroying a joinable std::thread terminates the
    // program, so the send must end first.
    wait();
}

bool TestSendRun::validate(Prompter& prompter) const
{
    // Without the source checks only the message and the settings are looked at.
    const MailingProject project {SourceFields {}, FieldMap {}, *m_message->latest()};
    return ValidateData(project, *m_settings->latest(), false, prompter);
}

std::optional<QString> TestSendRun::askAddress(Prompter& prompter)
{
    const std::optional<QString> answer = prompter.input(
        programTitle(), QStringLiteral("Please enter a valid Email Address to receive this Test Message:"), QString());
    const QString address = trimBlanks(answer.value_or(QString()));
    if (address.isEmpty()) {
        return std::nullopt;
    }
    return address;
}

std::optional<RecordOutcome> TestSendRun::run(const QString& address)
{
    TestSendCallbacks callbacks;
    callbacks.status = [this](int panel, const QString& text) { Q_EMIT statusText(panel, text); };
    callbacks.progress = [this](int minimum, int maximum, int value) {
        Q_EMIT progressRange(minimum, maximum);
        Q_EMIT progressValue(value);
    };
    // The message and settings as they are when the send begins.
    const std::optional<RecordOutcome> outcome
        = TestSend(*m_message->latest(), *m_settings->latest(), address, m_mailFactory, callbacks);
    // A blank address gives no outcome, yet finished(false) is still emitted.
    Q_EMIT finished(outcome && outcome->status == RecordStatus::Successful);
    return outcome;
}

void TestSendRun::start(const QString& address)
{
    // exchange() sets the flag and returns its old value in one step, so of two simultaneous calls
    // one goes on and the other returns without a signal.
    if (m_running.exchange(true)) {
        return;
    }
    // A thread that has ended stays joinable until joined, and assigning over it would terminate
    // the program.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_thread = std::thread([this, address] {
        run(address);
        // Cleared after run() returns, so isRunning() is still true while finished() is emitted.
        m_running.store(false);
    });
}

void TestSendRun::wait()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

#include "SendSession.h"

#include "engine/TestSendRun.h"

SendSession::SendSession(QObject* parent)
    : QObject(parent)
{
}

SendSession::~SendSession()
{
    // The window cannot close under a run; this only matters when it is destroyed anyway.
    requestStop();
    if (m_send) {
        m_send->wait();
    }
    if (m_testSend) {
        m_testSend->wait();
    }
}

void SendSession::setMailComponentFactory(MailComponentFactory factory)
{
    m_mailFactory = std::move(factory);
}

void SendSession::publishMessage(const MessageFields& message)
{
    m_message->publish(message);
}

void SendSession::publishSettings(const AppSettings& settings)
{
    m_settings->publish(settings);
}

std::unique_ptr<SendRun> SendSession::newSendRun(const SourceFields& source, const FieldMap& fieldMap) const
{
    return std::make_unique<SendRun>(source, fieldMap, m_message, m_settings, m_mailFactory);
}

// The runs emit from their own threads; these arrive queued, in the order they were sent.
template <typename Run> void SendSession::forwardSignals(Run* run)
{
    connect(run, &Run::statusText, this, &SendSession::statusText);
    connect(run, &Run::progressRange, this, &SendSession::progressRange);
    connect(run, &Run::progressValue, this, &SendSession::progressValue);
}

SendStart SendSession::startSend(const SourceFields& source, const FieldMap& fieldMap, Prompter& prompter)
{
    if (m_busy) {
        return SendStart::NotConfirmed;
    }
    std::unique_ptr<SendRun> send = newSendRun(source, fieldMap);
    const SendStart start = send->confirm(prompter);
    if (start != SendStart::Go) {
        return start;
    }
    forwardSignals(send.get());
    connect(send.get(), &SendRun::finished, this, [this](const SendSummary& summary) {
        endRun();
        Q_EMIT sendFinished(summary);
    });
    m_send = std::move(send);
    m_stoppable.store(m_send.get());
    setBusy(true);
    m_send->start();
    return SendStart::Go;
}

bool SendSession::startTestSend(Prompter& prompter)
{
    if (m_busy) {
        return false;
    }
    auto test = std::make_unique<TestSendRun>(m_message, m_settings, m_mailFactory);
    if (!test->validate(prompter)) {
        return false;
    }
    // Busy while the address is asked for, so no second command starts under the input box.
    setBusy(true);
    const std::optional<QString> address = TestSendRun::askAddress(prompter);
    if (!address) {
        setBusy(false);
        return false;
    }
    forwardSignals(test.get());
    connect(test.get(), &TestSendRun::finished, this, [this](bool sent) {
        endRun();
        Q_EMIT testSendFinished(sent);
    });
    m_testSend = std::move(test);
    m_testSend->start(*address);
    return true;
}

void SendSession::requestStop() noexcept
{
    if (SendRun* run = m_stoppable.load()) {
        run->requestStop();
    }
}

void SendSession::endRun()
{
    m_stoppable.store(nullptr);
    if (m_send) {
        m_send->wait();
        m_send.reset();
    }
    if (m_testSend) {
        m_testSend->wait();
        m_testSend.reset();
    }
    setBusy(false);
}

void SendSession::setBusy(bool busy)
{
    if (m_busy != busy) {
        m_busy = busy;
        Q_EMIT busyChanged(busy);
    }
}

// The send commands of the main window: Send, Stop and Test Send, run off the user-interface
// thread so the window keeps answering while a server is slow.
#include "StatusArea.h"
#include "Step2Panel.h"
#include "engine/Blanks.h"
#include "engine/SendRun.h"
#include "engine/TestSendRun.h"
#include "engine/ValidateData.h"
#include "frmMain.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>

namespace {
const QString TestAddressPrompt = QStringLiteral("Please enter a valid Email Address to receive this Test Message:");
} // namespace

struct frmMain::RunState
{
    std::shared_ptr<ProjectFeed> projectFeed = std::make_shared<ProjectFeed>();
    std::shared_ptr<SettingsFeed> settingsFeed = std::make_shared<SettingsFeed>();
    MailComponentFactory mailFactory = createSmtpMailComponent;
    std::unique_ptr<SendRun> send;
    std::unique_ptr<TestSendRun> testSend;
    bool active = false;
    bool hourglass = false;

    ~RunState()
    {
        // The window cannot close under a run; this only matters when it is destroyed anyway.
        if (send) {
            send->requestStop();
            send->wait();
        }
        if (testSend) {
            testSend->wait();
        }
    }
};

void frmMain::RunStateDeleter::operator()(RunState* state) const
{
    delete state;
}

void frmMain::initRun()
{
    m_run.reset(new RunState);
    publishMessage();
    publishSettings();
}

void frmMain::setMailComponentFactory(MailComponentFactory factory)
{
    m_run->mailFactory = std::move(factory);
}

bool frmMain::runActive() const
{
    return m_run && m_run->active;
}

void frmMain::publishMessage()
{
    if (m_run) {
        m_run->projectFeed->publish(project());
    }
}

void frmMain::publishSettings()
{
    if (m_run) {
        m_run->settingsFeed->publish(m_settings);
    }
}

void frmMain::setSendControls(bool idle)
{
    m_step2->cmdSend->setEnabled(idle);
    m_sendAction->setEnabled(idle);
    m_step2->cmdSendTest->setEnabled(idle);
    m_sendTestAction->setEnabled(idle);
    m_step2->cmdStop->setEnabled(!idle);
    m_stopAction->setEnabled(!idle);
}

// The run emits from its own thread; these arrive queued, in the order they were sent.
template <typename Run> void frmMain::connectRun(Run* run)
{
    connect(run, &Run::statusText, this, [this](int panel, const QString& text) {
        if (panel == 1) {
            m_status->setStatusText(text);
        } else if (panel == 3) {
            m_status->setCounterText(text);
        }
    });
    connect(run, &Run::progressRange, this, [this](int, int maximum) { m_status->startProgress(maximum); });
    connect(run, &Run::progressValue, this, [this](int value) { m_status->setProgress(value); });
}

void frmMain::cmdSend_Click()
{
    // Send stays disabled until a run has returned; the menu item can still be triggered by code.
    if (runActive()) {
        return;
    }
    publishMessage();
    publishSettings();
    auto send = std::make_unique<SendRun>(m_run->projectFeed, m_run->settingsFeed, m_run->mailFactory);
    if (send->confirm(m_prompter) != SendStart::Go) {
        return;
    }
    m_run->active = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_run->hourglass = true;
    setSendControls(false);

    connectRun(send.get());
    connect(send.get(), &SendRun::finished, this, [this] { endRun(); });
    m_run->send = std::move(send);
    m_run->send->start();
}

void frmMain::cmdStop_Click()
{
    if (m_run->send) {
        m_run->send->requestStop();
    }
    // Send and Test Send come back only when the run has really returned (see endRun), so no
    // second run can start inside the one that is finishing its record.
    m_step2->cmdStop->setEnabled(false);
    m_stopAction->setEnabled(false);
}

void frmMain::cmdSendTest_Click()
{
    if (runActive()) {
        return;
    }
    publishMessage();
    publishSettings();
    if (!ValidateData(project(), m_settings, false, m_prompter)) {
        return;
    }
    m_run->active = true;
    setSendControls(false);
    const QString address
        = trimBlanks(m_prompter.input(programTitle(), TestAddressPrompt, QString()).value_or(QString()));
    if (address.isEmpty()) {
        endRun();
        return;
    }
    auto test = std::make_unique<TestSendRun>(m_run->projectFeed, m_run->settingsFeed, m_run->mailFactory);
    connectRun(test.get());
    connect(test.get(), &TestSendRun::finished, this, [this] { endRun(); });
    m_run->testSend = std::move(test);
    m_run->testSend->start(address);
}

void frmMain::endRun()
{
    if (m_run->send) {
        m_run->send->wait();
        m_run->send.reset();
    }
    if (m_run->testSend) {
        m_run->testSend->wait();
        m_run->testSend.reset();
    }
    if (m_run->hourglass) {
        QApplication::restoreOverrideCursor();
        m_run->hourglass = false;
    }
    setSendControls(true);
    m_run->active = false;
    Q_EMIT runFinished();
}

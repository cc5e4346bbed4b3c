#include "SendRun.h"

#include "base/MailingProject.h"
#include "base/Prompter.h"
#include "engine/RecordWalk.h"
#include "engine/ValidateData.h"
#include "logs/ActivityLog.h"

#include <algorithm>

SendRun::SendRun(SourceFields source, FieldMap fieldMap, std::shared_ptr<const MessageFeed> message,
                 std::shared_ptr<const SettingsFeed> settings, MailComponentFactory mailFactory, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_fieldMap(std::move(fieldMap))
    , m_message(std::move(message))
    , m_settings(std::move(settings))
    , m_mailFactory(std::move(mailFactory))
{
    qRegisterMetaType<SendSummary>();
}

SendRun::~SendRun()
{
    wait();
}

void SendRun::setMaxConnections(int connections)
{
    m_maxConnections = std::clamp(connections, 1, 2);
}

bool SendRun::validate(Prompter& prompter) const
{
    const MailingProject project {m_source, m_fieldMap, *m_message->latest()};
    return ValidateData(project, *m_settings->latest(), true, prompter);
}

bool SendRun::askToBegin(Prompter& prompter)
{
    return prompter.question(programTitle(), QStringLiteral("Are you sure you want to begin sending emails?"));
}

SendStart SendRun::confirm(Prompter& prompter, bool confirmed) const
{
    if (!validate(prompter)) {
        return SendStart::Missing;
    }
    if (!confirmed && !askToBegin(prompter)) {
        return SendStart::NotConfirmed;
    }
    return SendStart::Go;
}

SendSummary SendRun::ProcessRecords()
{
    RecordWalk walk(*this);
    return walk.go();
}

SendSummary SendRun::run()
{
    ActivityLog& log = ActivityLog::instance();
    if (m_message->latest()->logActivity != 0) {
        log.OpenActivityLog(m_settings->latest()->logFormat);
    }
    const SendSummary summary = ProcessRecords();
    Q_EMIT statusText(1, QStringLiteral("Finished Processing Messages"));
    // Closed only when Log Activity is ticked at the end.
    if (m_message->latest()->logActivity != 0) {
        log.CloseActivityLog(m_settings->latest()->logFormat);
    }
    Q_EMIT finished(summary);
    return summary;
}

void SendRun::start()
{
    if (m_running.exchange(true)) {
        return;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_thread = std::thread([this] {
        run();
        m_running.store(false);
    });
}

void SendRun::wait()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

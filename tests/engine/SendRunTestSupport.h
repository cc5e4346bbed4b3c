#pragma once

#include "base/MailingProject.h"
#include "base/SnapshotFeed.h"
#include "engine/SendRun.h"
#include "logs/ActivityLog.h"
#include "logs/ErrorLog.h"
#include "projects/AppSettings.h"
#include "support/QtPrinters.h"
#include "support/Scratch.h"

#include <QDir>
#include <QStringList>

#include <functional>
#include <gtest/gtest.h>

// Texts from literals, for the tables of expected texts.
template <typename List> QStringList strings(const List& list)
{
    QStringList out;
    for (const char* s : list) {
        out << QString::fromUtf8(s);
    }
    return out;
}
inline QStringList strings(std::initializer_list<const char*> list)
{
    return strings<std::initializer_list<const char*>>(list);
}

// A send run over a CSV list in a scratch program folder, with what it showed written down in
// order: "1 Processing - a@example.com", "3 1 of 3 Complete", "range 0 3", "value 1".
class SendRunFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = m_scratch.makeAppFolder();
        m_project.source.sourceType = SourceType::TextCsv;
        m_project.source.textHasHeaders = 1;
        m_project.fieldMap[Role::To] = QStringLiteral("Email");
        m_project.fieldMap[Role::FirstName] = QStringLiteral("First");
        m_project.message.fromOverride = QStringLiteral("news@example.org");
        m_project.message.subject = QStringLiteral("News for ~FIRSTNAME~");
        m_project.message.textBody = QStringLiteral("Dear ~FIRSTNAME~,\r\nthis is for ~TO~.");
        m_project.message.logActivity = 1;
        m_settings.logFormat = QStringLiteral("Comma Delimited");
        m_settings.connectTimeout = 5;
        m_settings.replyTimeout = 5;
    }

    void TearDown() override
    {
        // A run whose Log Activity was unticked leaves its log open; the next test starts afresh.
        ActivityLog::instance().CloseActivityLog(QStringLiteral("Text Format"));
    }

    // A list of `records` records, p1@example.com with first name P1 and so on.
    void setNumberedList(int records)
    {
        QByteArray csv = "Email,First\r\n";
        for (int i = 1; i <= records; ++i) {
            csv += QStringLiteral("p%1@example.com,P%1\r\n").arg(i).toUtf8();
        }
        setList(csv);
    }

    // Writes the list (CR LF line ends) and points the project at it.
    void setList(const QByteArray& csv)
    {
        m_project.source.textFile = m_scratch.write(QStringLiteral("list.csv"), csv);
    }

    // Runs the Send command's steps after the confirmation on this thread (over at most
    // `connections` connections; 0 for the number the settings give). `onStatus` sees every
    // status text as it is shown, with the run, so a test can act at a given moment.
    SendSummary send(int connections = 1, std::function<void(SendRun&, int, const QString&)> onStatus = {})
    {
        m_messageFeed = std::make_shared<MessageFeed>(m_project.message);
        m_settingsFeed = std::make_shared<SettingsFeed>(m_settings);
        SendRun run(m_project.source, m_project.fieldMap, m_messageFeed, m_settingsFeed, m_mailFactory);
        if (connections > 0) {
            run.setMaxConnections(connections); // else [SMTP] Connections of the settings
        }
        if (m_prepareRun) {
            m_prepareRun(run);
        }
        m_events.clear();
        QObject::connect(&run, &SendRun::statusText, &run, [&](int panel, const QString& text) {
            m_events << QString::number(panel) + QLatin1Char(' ') + text;
            if (onStatus) {
                onStatus(run, panel, text);
            }
        });
        QObject::connect(&run, &SendRun::progressRange, &run, [&](int minimum, int maximum) {
            m_events << QStringLiteral("range %1 %2").arg(minimum).arg(maximum);
        });
        QObject::connect(&run, &SendRun::progressValue, &run,
                         [&](int value) { m_events << QStringLiteral("value %1").arg(value); });
        return run.run();
    }

    // The rows of the run's activity log (Comma Delimited), without the header line.
    QStringList activityRows() const
    {
        const QStringList files = QDir(m_app + QStringLiteral("Logs"))
                                      .entryList(QStringList {QStringLiteral("Activity*")}, QDir::Files, QDir::Name);
        if (files.size() != 1) {
            ADD_FAILURE() << "expected one activity log, found " << files.size();
            return {};
        }
        QStringList lines = QString::fromUtf8(readAll(m_app + QStringLiteral("Logs/") + files.first()))
                                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (lines.isEmpty() || lines.first() != QStringLiteral("Record,Email Address,Status,Detail")) {
            ADD_FAILURE() << "the activity log has no CSV header";
            return {};
        }
        lines.removeFirst();
        return lines;
    }

    // The error-log entries of the send run ("basMain", "ProcessRecords") and of SendEmail.
    int errorEntries(const QString& procedure) const
    {
        int n = 0;
        const QStringList lines = QString::fromUtf8(readAll(errorLogPath())).split(QStringLiteral("\r\n"));
        for (const QString& line : lines) {
            if (line.mid(29, 7) == QLatin1String("basMain") && line.mid(49).startsWith(procedure + QLatin1Char(' '))) {
                ++n;
            }
        }
        return n;
    }

    // The events a run shows for a list of `total` records whose records have these panel-1 texts.
    static QStringList expectedEvents(const QStringList& panel1, int total)
    {
        QStringList e {QStringLiteral("range 0 %1").arg(total), QStringLiteral("3 "), QStringLiteral("value 0")};
        for (int i = 0; i < panel1.size(); ++i) {
            e << QStringLiteral("1 ") + panel1.at(i);
            e << QStringLiteral("3 %1 of %2 Complete").arg(i + 1).arg(total);
            e << QStringLiteral("value %1").arg(i + 1);
        }
        e << QStringLiteral("1 Finished Processing Messages");
        return e;
    }

    Scratch m_scratch;
    QString m_app;
    MailingProject m_project;
    AppSettings m_settings;
    MailComponentFactory m_mailFactory = createSmtpMailComponent;
    // Called with each run before it starts (a journal to keep, say).
    std::function<void(SendRun&)> m_prepareRun;
    std::shared_ptr<MessageFeed> m_messageFeed;
    std::shared_ptr<SettingsFeed> m_settingsFeed;
    QStringList m_events;
};

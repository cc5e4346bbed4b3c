#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

// The activity log of one send run or test send: one row per record, in the format LogFormat
// names ("Text Format", "Comma Delimited", "HTML Format"; anything else writes nothing). One log
// is open at a time; opening while one is open keeps writing to the open file. Safe to call
// from the run's thread. Never reports a failure.
class ActivityLog
{
public:
    // The log that every run of this process writes to.
    static ActivityLog& instance();

    // `logsFolder` is the folder the files go to (AppFolder() + "Logs" by default).
    void setLogsFolder(const QString& folder);

    void OpenActivityLog(const QString& logFormat);
    void WriteActivityRow(qint32 recordNumber, const QString& address, const QString& status, const QString& detail,
                          const QString& logFormat);
    void CloseActivityLog(const QString& logFormat);

    bool isOpen() const;
    QString currentFilePath() const;

private:
    mutable QMutex m_mutex;
    QString m_logsFolder;
    QFile m_file;
};

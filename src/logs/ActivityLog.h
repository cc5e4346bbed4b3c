#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

// The activity log of one send run or test send: one row per record, in the format LogFormat
// names ("Text Format", "Comma Delimited", "HTML Format"; anything else writes nothing). One log
// is open at a time; opening while one is open keeps writing to the open file. Files are UTF-8
// with CR LF line ends; every row is flushed as it is written. Safe to call from the run's thread.
// Never reports a failure: a log that cannot be written is skipped and the run goes on.
class ActivityLog
{
public:
    // The log that every run of this process writes to.
    static ActivityLog& instance();

    // The folder the files go to; empty (the default) means AppFolder() + "Logs" at each open.
    void setLogsFolder(const QString& folder);

    void OpenActivityLog(const QString& logFormat);
    void WriteActivityRow(qint32 recordNumber, const QString& address, const QString& status, const QString& detail,
                          const QString& logFormat);
    void CloseActivityLog(const QString& logFormat);

    bool isOpen() const;
    QString currentFilePath() const;

private:
    void write(const QString& text); // m_mutex held

    mutable QMutex m_mutex;
    QString m_logsFolder;
    QFile m_file;
};

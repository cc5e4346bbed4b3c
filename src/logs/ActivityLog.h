#pragma once

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>

// The activity log of one send run or test send: one row per record, in the format LogFormat
// names ("Text Format", "Comma Delimited", "HTML Format"; anything else writes nothing). One log
// is open at a time; opening while one is open keeps writing to the open file. Each run writes a
// file of its own, never one another process has created. Files are UTF-8
// with CR LF line ends; every row is flushed as it is written. Safe to call from the run's thread.
// Never reports a failure: a log that cannot be written is skipped and the run goes on.
class ActivityLog
{
public:
    // The log that every run of this process writes to.
    static ActivityLog& instance();

    // The folder the files go to; empty (the default) means AppFolder() + "Logs" at each open.
    void setLogsFolder(const QString& folder);
    // The folder the files go to now (a run's journal goes there too).
    QString logsFolder() const;

    void OpenActivityLog(const QString& logFormat);
    // The same, with the run's start read from the clock by the caller (its journal has the
    // same stamp).
    void OpenActivityLog(const QString& logFormat, const QDateTime& now);
    void WriteActivityRow(qint32 recordNumber, const QString& address, const QString& status, const QString& detail,
                          const QString& logFormat);
    void CloseActivityLog(const QString& logFormat);

    bool isOpen() const;
    QString currentFilePath() const;

private:
    void write(const QString& text); // m_mutex held
    bool openOwnFile(const QDateTime& now, const QString& extension); // m_mutex held

    mutable QMutex m_mutex;
    QString m_logsFolder;
    QFile m_file;
    QString m_lastOwnPath; // the file this process created last
};

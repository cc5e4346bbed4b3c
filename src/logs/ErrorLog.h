#pragma once

#include <QString>

struct Failure;

// Appends one entry to Logs/Error.log: the trapped failures the user is never shown. Safe from
// any thread; never reports a failure. Passwords in a description are masked before writing.
void WriteErrorLog(const QString& objectName, const QString& procedureName, qint32 errorNumber,
                   const QString& description);
void WriteErrorLog(const QString& procedureName, const Failure& failure); // object "basMain"

// The folder Error.log goes to (AppFolder() + "Logs" by default).
void setErrorLogFolder(const QString& folder);
QString errorLogPath();

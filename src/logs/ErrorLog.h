#pragma once

#include <QString>

struct Failure;

// Appends one entry to Logs/Error.log: the trapped failures the user is never shown. The file is
// UTF-8 with CR LF line ends, opened and closed for each entry. Safe from any thread; never reports
// a failure. Passwords in a description are masked before writing.
void WriteErrorLog(const QString& objectName, const QString& procedureName, qint32 errorNumber,
                   const QString& description);
void WriteErrorLog(const QString& procedureName, const Failure& failure); // object "basMain"

// The folder Error.log goes to; empty (the default) means AppFolder() + "Logs".
void setErrorLogFolder(const QString& folder);
QString errorLogPath();

// `text` with the values of "Password=", "PWD=" and "Jet OLEDB:Database Password=" (any letter
// case) replaced by asterisks, up to the next ";" or the end of the line.
QString maskPasswords(const QString& text);

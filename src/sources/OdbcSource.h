#pragma once

#include "SourceBackend.h"

#include <QList>
#include <QString>

// Parts of the ODBC backend that the tests reach directly.

// One diagnostic record of an ODBC call.
struct OdbcDiagnostic
{
    QString state; // SQLSTATE
    qint32 native = 0;
    QString message;
};

// The program's error number for a failed ODBC call: a refused login 0x80040E4D, a missing table
// 0x80040E37, anything else (a database that cannot be opened among them) 0x80004005.
Failure odbcFailure(const QList<OdbcDiagnostic>& diagnostics, const QString& fallback);

// A name that can stand after FROM as a table or view: up to four dot-separated parts, each a
// [bracketed], "quoted" or regular identifier.
bool isSqlObjectName(const QString& name);
// A procedure name as the provider lists it: an object name, ";" and a one-digit group number.
bool isSqlProcedureName(const QString& name);

// A connection whose records are what `command` returns; with `procedure` set it runs as a
// procedure name runs: once for both the count and the records. (A PostgreSQL server cannot take
// a "name;1" command text; the tests run a set-returning function through this.)
Result<std::unique_ptr<SourceConnection>> openOdbcCommand(const QString& connectionString, const QString& command,
                                                          bool procedure, const CancelToken& cancel = {});

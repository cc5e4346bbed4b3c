#pragma once

#include "base/Result.h"
#include "base/SourceFields.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

// Set by the caller to abandon a listing whose inputs changed; backends look at it between steps.
using CancelToken = std::shared_ptr<std::atomic_bool>;

// What a record source is opened from: the source's source fields and the settings it needs.
struct SourceSettings
{
    QString odbcDriver = QStringLiteral("FreeTDS");
    // The code page of the text of Access 97 (Jet 3) databases, 0 for the one each declares.
    int accessCodePage = 0;
};

// One opened record source of one listing or one run. Each instance owns its connection and row
// set, so a listing can never replace the objects a run is reading. Values are text or Null
// (std::nullopt), exactly as stored.
class RecordSource
{
public:
    virtual ~RecordSource() = default;

    static std::unique_ptr<RecordSource> create(const SourceFields& source, const SourceSettings& settings = {});

    virtual Result<void> Open() = 0;
    virtual Result<qint32> CountRecords() = 0;
    virtual Result<void> OpenRecords() = 0;
    // The row set is past its last record. (Named Eof: EOF is a C library macro.)
    virtual bool Eof() const = 0;
    // The value of `column` in the current record; fails when the source has no such column.
    virtual Result<std::optional<QString>> Value(const QString& column) const = 0;
    virtual Result<void> MoveNext() = 0;
    // Closes the row set and the connection, each only if open. Safe to call twice.
    virtual void Close() = 0;
};

// The listings of the data-source panel; each opens and closes its own connection.
Result<QStringList> ListDatabases(const SourceFields& source, const SourceSettings& settings = {},
                                  const CancelToken& cancel = {});
Result<QStringList> ListTables(const SourceFields& source, const SourceSettings& settings = {},
                               const CancelToken& cancel = {});
Result<QStringList> ListFields(const SourceFields& source, const SourceSettings& settings = {},
                               const CancelToken& cancel = {});

// --- The provider strings -----------------------------------------------------------------------
// Every field value is used with the blanks at both ends removed (the space character only) and
// nothing else changed. These strings are the ones a Windows data provider is handed, so error-log
// entries and saved listings read alike on every platform; the backends here open their sources
// from the same trimmed values, never by parsing a string.

// The source fields with their blanks removed.
SourceFields TrimmedSourceFields(const SourceFields& source);

// The provider connection string; `databaseList` selects the "master" catalog for SQL Server.
QString BuildConnectionString(const SourceFields& source, bool databaseList = false);

// The file name of a text source (after the last separator) and its folder (the path without the
// file name and the separator before it). The folder is the provider's data source, the file name
// its table.
QString TextFileName(const QString& textFile);
QString TextFolder(const QString& textFile);

// A SQL Server name names a stored procedure when its next-to-last character is ";" (the
// provider lists procedures as name;group).
bool IsProcedureName(const QString& name);

// The command texts. The XML source has none (the file itself is the row set): empty strings.
QString ListFieldsStatement(const SourceFields& source);
QString CountStatement(const SourceFields& source);
QString RecordsStatement(const SourceFields& source);
inline const QString DatabaseListStatement = QStringLiteral("SELECT name FROM sysdatabases ORDER BY name");

// The ODBC connection string that opens a SQL Server source through the driver of `settings`;
// a value holding any character of the string's syntax is in {…} quoting. `databaseList` selects
// the "master" catalog.
QString OdbcConnectionString(const SourceFields& source, const SourceSettings& settings, bool databaseList = false);

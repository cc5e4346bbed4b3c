#pragma once

#include "engine/MailingProject.h"
#include "engine/Result.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

// Set by the caller to abandon a listing whose inputs changed; backends look at it between steps.
using CancelToken = std::shared_ptr<std::atomic_bool>;

// What a record source is opened from: the project's source fields and the settings it needs.
struct SourceSettings
{
    QString odbcDriver = QStringLiteral("FreeTDS");
};

// One opened record source of one listing or one run. Each instance owns its connection and row
// set, so a listing can never replace the objects a run is reading. Values are text or Null
// (std::nullopt), exactly as stored.
class RecordSource
{
public:
    virtual ~RecordSource() = default;

    static std::unique_ptr<RecordSource> create(const MailingProject& project, const SourceSettings& settings = {});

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
Result<QStringList> ListDatabases(const MailingProject& project, const SourceSettings& settings = {},
                                  const CancelToken& cancel = {});
Result<QStringList> ListTables(const MailingProject& project, const SourceSettings& settings = {},
                               const CancelToken& cancel = {});
Result<QStringList> ListFields(const MailingProject& project, const SourceSettings& settings = {},
                               const CancelToken& cancel = {});

#pragma once

#include "RecordSource.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The data layer under RecordSource: each kind of source opens a connection from the trimmed
// source fields and hands out forward-only row sets. Nothing here is shared between connections.

// Error numbers of the row-set layer itself, as ADO numbers them.
namespace ErrorNumber {
inline constexpr qint32 NoCurrentRecord = fromHResult(0x800A0BCDu); // BOF or EOF, no current record
inline constexpr qint32 ItemNotFound = fromHResult(0x800A0CC1u); // no column of that name
inline constexpr qint32 TypeMismatch = 13; // a count that is not a whole number
} // namespace ErrorNumber

// A forward-only, read-only row set: its columns are known once it is open; next() moves to the
// following record (the first call to the first record).
class RowSet
{
public:
    virtual ~RowSet() = default;
    virtual const QStringList& columns() const = 0;
    // True when a record is current after the move, false past the last one.
    virtual Result<bool> next() = 0;
    // The value of column `index` (0-based) of the current record.
    virtual std::optional<QString> value(int index) const = 0;
};

// One open connection to one source (its table, sheet or file chosen by the fields).
class SourceConnection
{
public:
    virtual ~SourceConnection() = default;
    // The column names of the chosen table, in source order, reading no record.
    virtual Result<QStringList> fields(const CancelToken& cancel) = 0;
    // The number of records of the chosen table.
    virtual Result<qint32> count() = 0;
    // A row set over the records, not yet positioned (call next()).
    virtual Result<std::unique_ptr<RowSet>> records() = 0;
};

inline bool isCancelled(const CancelToken& cancel)
{
    return cancel && cancel->load();
}
inline tl::unexpected<Failure> cancelled()
{
    return fail(ErrorNumber::Cancelled, QStringLiteral("The operation was cancelled."));
}

// The backends; `fields` are already trimmed.
namespace backend {
Result<std::unique_ptr<SourceConnection>> openText(const SourceFields& fields);
Result<std::unique_ptr<SourceConnection>> openXml(const SourceFields& fields);
Result<std::unique_ptr<SourceConnection>> openExcel(const SourceFields& fields);
Result<QStringList> excelSheets(const SourceFields& fields, const CancelToken& cancel);
Result<std::unique_ptr<SourceConnection>> openAccess(const SourceFields& fields, const SourceSettings& settings);
Result<QStringList> accessTables(const SourceFields& fields, const SourceSettings& settings, const CancelToken& cancel);
Result<std::unique_ptr<SourceConnection>> openOdbc(const SourceFields& fields, const SourceSettings& settings,
                                                   const CancelToken& cancel);
Result<QStringList> odbcTables(const SourceFields& fields, const SourceSettings& settings, const CancelToken& cancel);
Result<QStringList> odbcDatabases(const SourceFields& fields, const SourceSettings& settings,
                                  const CancelToken& cancel);

// The reader jobs of the Excel and Access sources (see Isolated.h).
void registerExcelJobs();
void registerAccessJobs();
} // namespace backend

#pragma once

#include "SheetCells.h"

#include <QString>
#include <QStringList>

#include <memory>

class ZipPackage;

// OpenDocument spreadsheets (.ods, what LibreOffice saves): the tables of content.xml and a
// table's cells, a repeated row or cell kept as one block of cells, covered (merged) cells empty,
// the values saved with formulas, dates and times as ISO text. Reads in the reader process.
class OdsWorkbook
{
public:
    // Beyond this many rows or columns no spreadsheet program goes; a value there is refused.
    static constexpr quint64 MaxRows = 1u << 24;
    static constexpr quint64 MaxColumns = 1u << 16;

    static Result<std::unique_ptr<OdsWorkbook>> open(std::unique_ptr<ZipPackage> package, const QString& what);
    ~OdsWorkbook();

    const QStringList& sheetNames() const { return m_names; }
    Result<SheetCells> sheet(int index);

private:
    OdsWorkbook() = default;
    tl::unexpected<Failure> damaged(const QString& detail) const;

    std::unique_ptr<ZipPackage> m_package;
    QString m_what;
    QStringList m_names;
};

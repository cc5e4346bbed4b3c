#pragma once

#include "SheetCells.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

class QIODevice;
class ZipPackage;

// Excel 2007 and later workbooks (.xlsx, Office Open XML): the worksheets listed by the workbook
// part, and a worksheet's cells with the shared strings, inline strings, the results Excel saved
// with formulas, and numbers in a date format as dates. Reads in the reader process.
class XlsxWorkbook
{
public:
    // `package` is the opened zip container; `what` names the file in failures.
    static Result<std::unique_ptr<XlsxWorkbook>> open(std::unique_ptr<ZipPackage> package, const QString& what);
    ~XlsxWorkbook();

    // The worksheets in workbook order.
    const QStringList& sheetNames() const { return m_names; }
    Result<SheetCells> sheet(int index);

private:
    XlsxWorkbook() = default;
    Result<void> readWorkbook();
    Result<void> readStyles(const QString& part);
    Result<void> readSharedStrings(const QString& part);
    tl::unexpected<Failure> damaged(const QString& detail) const;

    std::unique_ptr<ZipPackage> m_package;
    QString m_what;
    QStringList m_names;
    QStringList m_parts; // the part of each worksheet
    bool m_1904 = false;
    std::vector<bool> m_dateStyle; // cell style index -> shows its number as a date
    QStringList m_sharedStrings;
};

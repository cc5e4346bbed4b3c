#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

// A number as Excel keeps it: no trailing ".0", fifteen significant digits at most.
QString excelNumberText(double d);

// The results Excel saved with the formula cells of a BIFF8 workbook (.xls). FreeXL reads no
// formula cell at all, so without these every formula would read as an empty cell. Dates that
// formulas compute come back as their serial numbers: the cell formats are not read here.
class XlsFormulas
{
public:
    // (row, column) -> the saved result as text, or Null for an error or empty result.
    using Cells = std::map<std::pair<quint32, quint32>, std::optional<QString>>;

    // Reads the workbook's container and finds each sheet's formula records; an unreadable or
    // unexpected file leaves the list empty.
    explicit XlsFormulas(const QByteArray& file);

    // The formula results of the sheet at `index` in the workbook's sheet order.
    Cells sheet(int index) const;

private:
    QByteArray m_workbook; // the Workbook stream
    std::vector<quint32> m_sheetOffsets;
};

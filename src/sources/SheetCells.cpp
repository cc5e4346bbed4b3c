/*
 * Stores a sheet's values as row entries that hold column entries, each able to span several
 * positions. Cells are put first, and m_sorted records whether they came in order and apart;
 * finish() then sorts and merges only if they did not, and fixes the used area. value() and
 * encode() rely on that finished state, since they search and number the entries from the area's
 * first row and column. decode() rebuilds a finished sheet from encode()'s bytes and refuses
 * entries that break the same order.
 */
#include "SheetCells.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {
// Blocks end before the last position a quint32 can name, so the used area's size fits one.
constexpr quint64 PositionEnd = std::numeric_limits<quint32>::max();
} // namespace

bool SheetCells::set(quint32 row, quint32 col, std::optional<QString> value)
{
    return setBlock(row, 1, col, 1, std::move(value));
}

// The checks all come before the first change, so a refused block leaves the sheet as it was.
bool SheetCells::setBlock(quint32 row, quint32 rowCount, quint32 col, quint32 colCount, std::optional<QString> value)
{
    // Widened before multiplying: the product of two 32-bit counts fits 64 bits but not 32.
    const quint64 count = static_cast<quint64>(rowCount) * colCount;
    // Compares with the room left instead of adding to m_size, as a huge count could wrap the sum.
    // With 9,999,990 cells stored, a block of 3 by 4 is refused.
    if (count > static_cast<quint64>(MaxCells - m_size) || static_cast<quint64>(row) + rowCount > PositionEnd
        || static_cast<quint64>(col) + colCount > PositionEnd) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    // Readers give the cells row by row, mostly: the last rows are where they go.
    if (m_fileRows.empty() || m_fileRows.back().row != row || m_fileRows.back().span != rowCount) {
        // Checking the last entry is enough, because while m_sorted holds no earlier entry reaches
        // further. After rows 5 to 7, a block at row 8 keeps the order and one at row 6 breaks it.
        if (!m_fileRows.empty() && row < static_cast<quint64>(m_fileRows.back().row) + m_fileRows.back().span) {
            m_sorted = false; // before the last rows, or among them
        }
        m_fileRows.push_back(FileRows {row, rowCount, {}});
    }
    std::vector<Cell>& cells = m_fileRows.back().cells;
    // A repeated column counts as out of order too, so that finish() gets to drop the earlier
    // value.
    if (!cells.empty() && col < static_cast<quint64>(cells.back().col) + cells.back().span) {
        m_sorted = false;
    }
    cells.push_back(Cell {col, colCount, std::move(value)});
    m_size += static_cast<qint64>(count);
    return true;
}

void SheetCells::addLater(const SheetCells& other)
{
    // Entries keep their file positions even after finish(), so they go in without a shift. Coming
    // last, they win over cells already put at the same place.
    for (const FileRows& rows : other.m_fileRows) {
        for (const Cell& c : rows.cells) {
            setBlock(rows.row, rows.span, c.col, c.span, c.text);
        }
    }
}

// Every block becomes cells of one row and one column each: at most MaxCells of them.
void SheetCells::spellOut()
{
    // Blocks may overlap in part, and finish() compares starting positions only; single cells make
    // every overlap an exact match. A block of 2 rows by 3 columns becomes two entries of three
    // cells.
    const bool blocks = std::any_of(m_fileRows.begin(), m_fileRows.end(), [](const FileRows& rows) {
        return rows.span > 1
            || std::any_of(rows.cells.begin(), rows.cells.end(), [](const Cell& c) { return c.span > 1; });
    });
    if (!blocks) {
        return;
    }
    std::vector<FileRows> single;
    for (const FileRows& rows : m_fileRows) {
        for (quint32 r = 0; r < rows.span; ++r) {
            FileRows one {rows.row + r, 1, {}};
            for (const Cell& c : rows.cells) {
                for (quint32 k = 0; k < c.span; ++k) {
                    one.cells.push_back(Cell {c.col + k, 1, c.text});
                }
            }
            single.push_back(std::move(one));
        }
    }
    m_fileRows = std::move(single);
}

void SheetCells::finish()
{
    if (!m_sorted) {
        // Equal rows join, in the order their cells came; then within each row a later value of a
        // cell replaces an earlier one.
        spellOut();
        // The sort must be stable: entries of the same row have to stay in the order they came for
        // the later value to win.
        std::stable_sort(m_fileRows.begin(), m_fileRows.end(),
                         [](const FileRows& a, const FileRows& b) { return a.row < b.row; });
        std::vector<FileRows> joined;
        for (FileRows& rows : m_fileRows) {
            if (!joined.empty() && joined.back().row == rows.row) {
                auto& into = joined.back().cells;
                std::move(rows.cells.begin(), rows.cells.end(), std::back_inserter(into));
            } else {
                joined.push_back(std::move(rows));
            }
        }
        // Counted again, because a cell put twice was counted twice while the sheet was being
        // filled.
        m_size = 0;
        for (FileRows& rows : joined) {
            std::vector<Cell>& cells = rows.cells;
            std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
            std::vector<Cell> unique;
            for (Cell& c : cells) {
                // Equal columns now stand side by side, oldest first: "A" and then "B" in column 3
                // leaves "B".
                if (!unique.empty() && unique.back().col == c.col) {
                    unique.back() = std::move(c);
                } else {
                    unique.push_back(std::move(c));
                }
            }
            cells = std::move(unique);
            m_size += static_cast<qint64>(cells.size());
        }
        m_fileRows = std::move(joined);
        m_sorted = true;
    }
    // The column search below takes the first and last cell of each entry, so no entry may be
    // without cells.
    std::erase_if(m_fileRows, [](const FileRows& rows) { return rows.cells.empty(); });
    if (m_fileRows.empty()) {
        m_rows = m_cols = 0;
        return;
    }
    m_firstRow = m_fileRows.front().row;
    // The last entry also ends last, since entries are ordered and apart. A first row of 3 and a
    // last entry at row 8 with span 2 give 8 - 3 + 2 = 7 rows.
    m_rows = m_fileRows.back().row - m_firstRow + m_fileRows.back().span;
    quint32 firstCol = m_fileRows.front().cells.front().col;
    quint32 lastCol = firstCol;
    for (const FileRows& rows : m_fileRows) {
        firstCol = std::min(firstCol, rows.cells.front().col);
        lastCol = std::max(lastCol, rows.cells.back().col + rows.cells.back().span - 1);
    }
    m_firstCol = firstCol;
    m_cols = lastCol - firstCol + 1;
}

std::optional<QString> SheetCells::value(quint32 row, quint32 col) const
{
    if (row >= m_rows || col >= m_cols) {
        return std::nullopt;
    }
    // The last entry that starts at or before the position, if it reaches that far.
    const quint32 fileRow = m_firstRow + row;
    // upper_bound gives the first entry that starts after the row, so the one before it is the
    // only candidate. With entries at row 2 (span 3) and row 9, row 4 is found at distance 2,
    // while row 5 at distance 3 falls in the gap.
    auto r = std::upper_bound(m_fileRows.begin(), m_fileRows.end(), fileRow,
                              [](quint32 n, const FileRows& rows) { return n < rows.row; });
    if (r == m_fileRows.begin() || fileRow - std::prev(r)->row >= std::prev(r)->span) {
        return std::nullopt;
    }
    --r;
    const quint32 fileCol = m_firstCol + col;
    auto c = std::upper_bound(r->cells.begin(), r->cells.end(), fileCol,
                              [](quint32 n, const Cell& cell) { return n < cell.col; });
    if (c == r->cells.begin() || fileCol - std::prev(c)->col >= std::prev(c)->span) {
        return std::nullopt;
    }
    return std::prev(c)->text;
}

QByteArray SheetCells::encode() const
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << m_rows << m_cols << static_cast<quint32>(m_fileRows.size());
    for (const FileRows& rows : m_fileRows) {
        // Positions are written relative to the used area, so a decoded sheet starts at row and
        // column 0. The field widths must match those decode() reads.
        s << (rows.row - m_firstRow) << rows.span << static_cast<quint32>(rows.cells.size());
        for (const Cell& c : rows.cells) {
            // The flag keeps a Null value apart from an empty text; a text is written either way,
            // so cells share one layout.
            s << (c.col - m_firstCol) << c.span << c.text.has_value() << c.text.value_or(QString());
        }
    }
    return out;
}

// value() finds a position by its entries' starts, so the entries must stand in order, apart, within
// the area; and the cells counted as set() counts them stay within MaxCells.
Result<SheetCells> SheetCells::decode(const QByteArray& bytes)
{
    const auto bad
        = [] { return fail(ErrorNumber::CannotOpen, QStringLiteral("The sheet's cells cannot be read back.")); };
    QDataStream in(bytes);
    SheetCells sheet;
    quint32 rows = 0, cols = 0, fileRows = 0;
    in >> rows >> cols >> fileRows;
    // An entry covers at least one row, so more entries than rows cannot be right; this is checked
    // before memory is reserved.
    if (in.status() != QDataStream::Ok || fileRows > rows) {
        return bad();
    }
    sheet.m_fileRows.reserve(fileRows);
    quint64 rowsEnd = 0;
    for (quint32 i = 0; i < fileRows; ++i) {
        quint32 row = 0, rowSpan = 0, count = 0;
        in >> row >> rowSpan >> count;
        // A row below rowsEnd would overlap the previous entry or step back. A cell takes more
        // than one byte, so a count above the byte size is refused before reserving.
        if (in.status() != QDataStream::Ok || row < rowsEnd || rowSpan == 0
            || static_cast<quint64>(row) + rowSpan > rows || count > cols || count > bytes.size()) {
            return bad();
        }
        rowsEnd = static_cast<quint64>(row) + rowSpan;
        std::vector<Cell> cells;
        cells.reserve(count);
        quint64 colsEnd = 0;
        for (quint32 k = 0; k < count; ++k) {
            quint32 col = 0, colSpan = 0;
            bool present = false;
            QString text;
            in >> col >> colSpan >> present >> text;
            // Reading past the end yields zeros, so a stream cut off before a cell's span stops
            // here with colSpan 0.
            if (col < colsEnd || colSpan == 0 || static_cast<quint64>(col) + colSpan > cols) {
                return bad();
            }
            colsEnd = static_cast<quint64>(col) + colSpan;
            const quint64 size = rowSpan * static_cast<quint64>(colSpan);
            if (size > static_cast<quint64>(MaxCells - sheet.m_size)) {
                return bad();
            }
            sheet.m_size += static_cast<qint64>(size);
            cells.push_back(Cell {col, colSpan, present ? std::optional<QString>(std::move(text)) : std::nullopt});
        }
        sheet.m_fileRows.push_back(FileRows {row, rowSpan, std::move(cells)});
    }
    // A cut inside the very last text passes the span checks and shows only in the stream's
    // status.
    if (in.status() != QDataStream::Ok) {
        return bad();
    }
    sheet.m_rows = rows;
    sheet.m_cols = cols;
    return sheet;
}

#include "SheetCells.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>

bool SheetCells::set(quint32 row, quint32 col, std::optional<QString> value)
{
    if (full()) {
        return false;
    }
    // Readers give the cells row by row, mostly: the last row is where they go.
    if (m_fileRows.empty() || m_fileRows.back().first != row) {
        if (!m_fileRows.empty() && m_fileRows.back().first > row) {
            m_sorted = false;
        }
        m_fileRows.emplace_back(row, std::vector<Cell>());
    }
    std::vector<Cell>& cells = m_fileRows.back().second;
    if (!cells.empty() && cells.back().col >= col) {
        m_sorted = false;
    }
    cells.push_back(Cell {col, std::move(value)});
    ++m_size;
    return true;
}

void SheetCells::addLater(const SheetCells& other)
{
    for (const auto& [row, cells] : other.m_fileRows) {
        for (const Cell& c : cells) {
            set(row, c.col, c.text);
        }
    }
}

void SheetCells::finish()
{
    if (!m_sorted) {
        // Equal rows join, in the order their cells came; then within each row a later value of a
        // cell replaces an earlier one.
        std::stable_sort(m_fileRows.begin(), m_fileRows.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<quint32, std::vector<Cell>>> joined;
        for (auto& row : m_fileRows) {
            if (!joined.empty() && joined.back().first == row.first) {
                auto& into = joined.back().second;
                std::move(row.second.begin(), row.second.end(), std::back_inserter(into));
            } else {
                joined.push_back(std::move(row));
            }
        }
        m_size = 0;
        for (auto& row : joined) {
            std::vector<Cell>& cells = row.second;
            std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
            std::vector<Cell> unique;
            for (Cell& c : cells) {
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
    std::erase_if(m_fileRows, [](const auto& row) { return row.second.empty(); });
    if (m_fileRows.empty()) {
        m_rows = m_cols = 0;
        return;
    }
    m_firstRow = m_fileRows.front().first;
    m_rows = m_fileRows.back().first - m_firstRow + 1;
    quint32 firstCol = m_fileRows.front().second.front().col;
    quint32 lastCol = firstCol;
    for (const auto& row : m_fileRows) {
        firstCol = std::min(firstCol, row.second.front().col);
        lastCol = std::max(lastCol, row.second.back().col);
    }
    m_firstCol = firstCol;
    m_cols = lastCol - firstCol + 1;
}

std::optional<QString> SheetCells::value(quint32 row, quint32 col) const
{
    if (row >= m_rows || col >= m_cols) {
        return std::nullopt;
    }
    const quint32 fileRow = m_firstRow + row;
    const auto r = std::lower_bound(m_fileRows.begin(), m_fileRows.end(), fileRow,
                                    [](const auto& entry, quint32 n) { return entry.first < n; });
    if (r == m_fileRows.end() || r->first != fileRow) {
        return std::nullopt;
    }
    const quint32 fileCol = m_firstCol + col;
    const auto c = std::lower_bound(r->second.begin(), r->second.end(), fileCol,
                                    [](const Cell& cell, quint32 n) { return cell.col < n; });
    if (c == r->second.end() || c->col != fileCol) {
        return std::nullopt;
    }
    return c->text;
}

QByteArray SheetCells::encode() const
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << m_rows << m_cols << static_cast<quint32>(m_fileRows.size());
    for (const auto& [row, cells] : m_fileRows) {
        s << (row - m_firstRow) << static_cast<quint32>(cells.size());
        for (const Cell& c : cells) {
            s << (c.col - m_firstCol) << c.text.has_value() << c.text.value_or(QString());
        }
    }
    return out;
}

Result<SheetCells> SheetCells::decode(const QByteArray& bytes)
{
    const auto bad
        = [] { return fail(ErrorNumber::CannotOpen, QStringLiteral("The sheet's cells cannot be read back.")); };
    QDataStream in(bytes);
    SheetCells sheet;
    quint32 rows = 0, cols = 0, fileRows = 0;
    in >> rows >> cols >> fileRows;
    if (in.status() != QDataStream::Ok || fileRows > rows) {
        return bad();
    }
    sheet.m_fileRows.reserve(fileRows);
    for (quint32 i = 0; i < fileRows; ++i) {
        quint32 row = 0, count = 0;
        in >> row >> count;
        if (in.status() != QDataStream::Ok || row >= rows || count > cols || count > bytes.size()) {
            return bad();
        }
        std::vector<Cell> cells;
        cells.reserve(count);
        for (quint32 k = 0; k < count; ++k) {
            quint32 col = 0;
            bool present = false;
            QString text;
            in >> col >> present >> text;
            if (col >= cols) {
                return bad();
            }
            cells.push_back(Cell {col, present ? std::optional<QString>(std::move(text)) : std::nullopt});
        }
        sheet.m_fileRows.emplace_back(row, std::move(cells));
    }
    if (in.status() != QDataStream::Ok) {
        return bad();
    }
    sheet.m_rows = rows;
    sheet.m_cols = cols;
    return sheet;
}

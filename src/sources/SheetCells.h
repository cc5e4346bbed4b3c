#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The cells of one worksheet that hold a value, as text, gathered by a spreadsheet reader in any
// order and handed from the reader process to the program. The records are the rows of the used
// area: from the first row to the last that holds a value, from the first such column to the last.
// Memory follows the cells that hold values, never the size of the area.
class SheetCells
{
public:
    // Beyond this many cells a sheet is refused: no mailing list comes near it, and a crafted file
    // could otherwise ask for memory without end.
    static constexpr qint64 MaxCells = 10'000'000;

    // Puts a value in a cell (a later value of the same cell replaces it); a Null value (an error
    // result) still belongs to the used area. False once the sheet holds MaxCells cells.
    bool set(quint32 row, quint32 col, std::optional<QString> value);
    bool full() const { return m_size >= MaxCells; }
    // Puts every cell of a finished sheet read from the same file, after the cells put so far.
    void addLater(const SheetCells& other);

    // Sorts the cells and fixes the used area; called once, after the last set().
    void finish();

    quint32 rows() const { return m_rows; }
    quint32 columns() const { return m_cols; }
    // The value at a position of the used area (0-based), Null for an empty cell.
    std::optional<QString> value(quint32 row, quint32 col) const;

    QByteArray encode() const;
    static Result<SheetCells> decode(const QByteArray& bytes);

private:
    struct Cell
    {
        quint32 col;
        std::optional<QString> text;
    };
    // Rows of the file, each with its cells in column order once finished.
    std::vector<std::pair<quint32, std::vector<Cell>>> m_fileRows;
    qint64 m_size = 0;
    // The used area, in positions of the file.
    quint32 m_firstRow = 0;
    quint32 m_firstCol = 0;
    quint32 m_rows = 0;
    quint32 m_cols = 0;
    bool m_sorted = true;
};

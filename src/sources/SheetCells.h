#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The cells of one worksheet that hold a value, as text, gathered by a spreadsheet reader in any
// order and handed from the reader process to the program. The records are the rows of the used
// area: from the first row to the last that holds a value, from the first such column to the last.
// Memory follows the cells that hold values, never the size of the area; a block of cells that
// share one value (a repeated row or cell) is kept once, so memory and time follow the file.
class SheetCells
{
public:
    // Beyond this many cells a sheet is refused: no mailing list comes near it, and a crafted file
    // could otherwise ask for memory without end. Every cell of a shared block counts.
    static constexpr qint64 MaxCells = 10'000'000;

    // Puts a value in a cell (a later value of the same cell replaces it); a Null value (an error
    // result) still belongs to the used area. False once the sheet holds MaxCells cells.
    bool set(quint32 row, quint32 col, std::optional<QString> value);
    // Puts one value in every cell of rows row .. row + rowCount - 1 and columns col .. col +
    // colCount - 1, as set() does for each. Blocks given in order (rows, and the columns of rows
    // given together, ascending and apart) stay one entry each. False, putting nothing, when the
    // sheet would hold more than MaxCells cells or the block reaches past the last position.
    bool setBlock(quint32 row, quint32 rowCount, quint32 col, quint32 colCount, std::optional<QString> value);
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
    // Columns col .. col + span - 1 of each row of a FileRows entry, sharing one value.
    struct Cell
    {
        quint32 col;
        quint32 span;
        std::optional<QString> text;
    };
    // Rows row .. row + span - 1 of the file, all with the same cells, in column order once finished.
    struct FileRows
    {
        quint32 row;
        quint32 span;
        std::vector<Cell> cells;
    };
    void spellOut();

    std::vector<FileRows> m_fileRows;
    // The cells put so far, every cell of a block counted.
    qint64 m_size = 0;
    // The used area, in positions of the file.
    quint32 m_firstRow = 0;
    quint32 m_firstCol = 0;
    quint32 m_rows = 0;
    quint32 m_cols = 0;
    bool m_sorted = true;
};

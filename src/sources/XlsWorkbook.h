#pragma once

#include "SheetCells.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The program's own reader of Excel 5/95 (BIFF5) and Excel 97-2003 (BIFF8) workbooks: the
// compound file, the workbook's globals (code page, date system, number formats, cell formats,
// shared strings, sheets) and the cells of a worksheet. FreeXL reads most workbooks; this reader
// gives what FreeXL does not (the results Excel saved with formula cells, error cells, dates as
// the provider converts them) and reads whole the valid workbooks FreeXL refuses: worksheets with
// an embedded chart, and Excel 5/95 text in code pages FreeXL does not know. It runs in the reader
// process, like FreeXL.
class XlsWorkbook
{
public:
    // Which cells sheet() gives.
    enum class Cells {
        All,
        // Only what FreeXL gets wrong or leaves out: formula results, Boolean and error cells, and
        // numbers (FreeXL turns numbers shown as dates into dates its own way).
        BeyondFreeXl,
    };

    // Reads the container and the globals; an unreadable or unexpected file is not valid().
    explicit XlsWorkbook(const QByteArray& file);

    bool valid() const { return m_valid; }
    // The workbook is encrypted (a password to open it).
    bool encrypted() const { return m_encrypted; }
    // 5 (Excel 5/95) or 8 (Excel 97-2003).
    int biffVersion() const { return m_biff; }
    int codePage() const { return m_codePage; }

    // The sheets in workbook order, worksheets and others alike (as FreeXL counts them), and
    // whether each is a worksheet, which alone holds records.
    const QStringList& sheetNames() const { return m_sheetNames; }
    bool isWorksheet(int index) const;

    // The cells of the sheet at `index`; fails for a sheet that is not a worksheet or holds more
    // cells than a sheet may.
    Result<SheetCells> sheet(int index, Cells which = Cells::All) const;

private:
    struct Sheet
    {
        quint32 offset = 0;
        int type = 0; // 0 worksheet, 1 macro sheet, 2 chart, 6 VBA module
    };

    void readGlobals();
    QString decode8(QByteArrayView bytes) const;

    QByteArray m_stream; // the Workbook (BIFF8) or Book (BIFF5) stream
    bool m_valid = false;
    bool m_encrypted = false;
    int m_biff = 0;
    int m_codePage = 1252;
    bool m_1904 = false;
    std::vector<bool> m_dateXf; // cell format index -> shows its number as a date
    QStringList m_sharedStrings;
    QStringList m_sheetNames;
    std::vector<Sheet> m_sheets;
};

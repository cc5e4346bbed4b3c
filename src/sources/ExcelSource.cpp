// Excel workbooks: Excel 97-2003 and Excel 5/95 (.xls), Excel 2007 and later (.xlsx), and
// OpenDocument spreadsheets (.ods), told apart by their content, not their names. Every worksheet
// is a table named as the Jet provider names it, the sheet name followed by "$".
//
// .xls goes through FreeXL, with the program's own reader (XlsWorkbook) for what FreeXL does not
// give: the results Excel saved with formulas, error cells, and numbers (FreeXL converts dates
// its own way, a day off before March 1900). Workbooks FreeXL refuses although they are valid
// (an embedded chart in a worksheet ends FreeXL's reading; Excel 5/95 text in a code page it does
// not know) are read by XlsWorkbook alone. .xlsx and .ods are zip containers of XML parts.
//
// The readers of these files fault or loop on some damaged files (FreeXL frees memory twice), so
// they only ever run in the reader process (runIsolated), which hands back the sheet names or a
// sheet's cells.

#include "CellText.h"
#include "ColumnNames.h"
#include "Isolated.h"
#include "OdsWorkbook.h"
#include "SheetCells.h"
#include "SourceBackend.h"
#include "XlsWorkbook.h"
#include "XlsxWorkbook.h"
#include "ZipPackage.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <freexl.h>

namespace {

// One FreeXL handle, closed with the object. FreeXL reads the whole file at open.
class FreeXlHandle
{
public:
    FreeXlHandle() = default;
    FreeXlHandle(const FreeXlHandle&) = delete;
    FreeXlHandle& operator=(const FreeXlHandle&) = delete;
    ~FreeXlHandle()
    {
        if (m_handle) {
            freexl_close(m_handle);
        }
    }
    const void* handle() const { return m_handle; }
    const void** slot() { return &m_handle; }

private:
    const void* m_handle = nullptr;
};

tl::unexpected<Failure> cannotOpen(const QString& description)
{
    return fail(ErrorNumber::CannotOpen, description);
}

tl::unexpected<Failure> passwordProtected(const QString& path)
{
    return cannotOpen(QStringLiteral("The workbook \"%1\" is protected by a password and cannot be read.").arg(path));
}

// Why a file that is not a readable workbook cannot be read.
QString notReadable(const QString& path, const QByteArray& head, int freexlCode)
{
    // The BOF record of a BIFF2, BIFF3 or BIFF4 worksheet file: 09 00, 09 02 or 09 04.
    if (head.size() >= 4 && head.at(0) == '\x09' && (head.at(1) == 0 || head.at(1) == 2 || head.at(1) == 4)
        && head.at(3) == 0) {
        return QStringLiteral("\"%1\" is an Excel 4.0 or older worksheet, which cannot be read; save it in the Excel "
                              "97-2003 format (.xls) or as an Excel workbook (.xlsx).")
            .arg(path);
    }
    switch (freexlCode) {
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
        return QStringLiteral("\"%1\" is not an Excel workbook (.xls, .xlsx) or OpenDocument spreadsheet (.ods).")
            .arg(path);
    case FREEXL_INSUFFICIENT_MEMORY:
        return QStringLiteral("There is not enough memory to read the workbook \"%1\".").arg(path);
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return QStringLiteral("\"%1\" holds no Excel workbook.").arg(path);
    default:
        return QStringLiteral("The workbook \"%1\" is damaged: no worksheet of it can be read.").arg(path);
    }
}

// The table name the Jet provider gives a worksheet: the name and "$", in single quotes (with any
// quote doubled) when the name holds anything but letters, digits and underscores.
QString tableName(const QString& sheet)
{
    const bool plain = std::all_of(sheet.begin(), sheet.end(),
                                   [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); });
    if (plain && !sheet.isEmpty()) {
        return sheet + QLatin1Char('$');
    }
    QString quoted = sheet;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QStringLiteral("$'");
}

// The sheet a statement names ("[Sheet1$]", or "['My Sheet$']" as listed): its index in `sheets`.
Result<qsizetype> findSheet(const QString& path, const QStringList& sheets, const QString& table)
{
    QString name = table;
    if (name.size() >= 2 && name.startsWith(QLatin1Char('\'')) && name.endsWith(QLatin1Char('\''))) {
        name = name.mid(1, name.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    }
    if (!name.endsWith(QLatin1Char('$'))) {
        return fail(ErrorNumber::NoSuchTable,
                    QStringLiteral("The workbook has no sheet named \"%1\" (sheet names end in \"$\"; named ranges "
                                   "cannot be read).")
                        .arg(table));
    }
    name.chop(1);
    const qsizetype index = std::find_if(sheets.begin(), sheets.end(),
                                         [&](const QString& s) { return s.compare(name, Qt::CaseInsensitive) == 0; })
        - sheets.begin();
    if (index >= sheets.size()) {
        return fail(ErrorNumber::NoSuchTable,
                    QStringLiteral("The workbook \"%1\" has no sheet named \"%2\".").arg(path, table));
    }
    return index;
}

// --- Excel 97-2003 and 5/95 ----------------------------------------------------------------------

// A cell as FreeXL gives it: text always; numbers, dates and Booleans only when `numbers` (the
// workbook's own reader gives them otherwise, dates converted as the provider converts them).
std::optional<QString> freexlText(const void* handle, unsigned int row, unsigned short col, bool numbers)
{
    FreeXL_CellValue v;
    if (freexl_get_cell_value(handle, row, col, &v) != FREEXL_OK) {
        return std::nullopt;
    }
    switch (v.type) {
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        return v.value.text_value ? QString::fromUtf8(v.value.text_value) : QString();
    case FREEXL_CELL_INT:
        return numbers ? std::optional<QString>(QString::number(v.value.int_value)) : std::nullopt;
    case FREEXL_CELL_DOUBLE:
        return numbers ? std::optional<QString>(excelNumberText(v.value.double_value)) : std::nullopt;
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return numbers && v.value.text_value ? std::optional<QString>(QString::fromUtf8(v.value.text_value))
                                             : std::nullopt;
    default:
        return std::nullopt;
    }
}

// An .xls workbook: FreeXL's handle where FreeXL reads it, and the program's own reader.
struct XlsBook
{
    std::unique_ptr<FreeXlHandle> freexl; // null where FreeXL cannot read the workbook
    std::unique_ptr<XlsWorkbook> own;
    QStringList sheets; // worksheets only
    std::vector<int> indexes; // each worksheet's index among all sheets
};

// The worksheets as the own reader names them (a workbook it reads, FreeXL aside).
Result<XlsBook> ownSheets(const QString& path, XlsBook book)
{
    if (book.own->encrypted()) {
        return passwordProtected(path);
    }
    for (int i = 0; i < book.own->sheetNames().size(); ++i) {
        if (book.own->isWorksheet(i)) {
            book.sheets << book.own->sheetNames().at(i);
            book.indexes.push_back(i);
        }
    }
    return book;
}

// `cells`: the sheets' cells will be read. Without them the own reader alone names the sheets
// where it reads the workbook: FreeXL converts every date of the workbook as it opens it, one day
// at a time, which takes seconds for a long list, and the names are the same.
Result<XlsBook> openXls(const QString& path, const QByteArray& file, bool cells)
{
    XlsBook book;
    book.own = std::make_unique<XlsWorkbook>(file);
    if (!cells && book.own->valid()) {
        return ownSheets(path, std::move(book));
    }
    auto handle = std::make_unique<FreeXlHandle>();
    const int rc = freexl_open(QFile::encodeName(path).constData(), handle->slot());
    unsigned int sheets = 0;
    // FreeXL answers FREEXL_OK with no handle when a record stops it (an embedded chart's end).
    const bool freexlReads = rc == FREEXL_OK && handle->handle()
        && freexl_get_info(handle->handle(), FREEXL_BIFF_SHEET_COUNT, &sheets) == FREEXL_OK && sheets > 0;
    if (freexlReads) {
        unsigned int password = 0;
        if (freexl_get_info(handle->handle(), FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK
            && password == FREEXL_BIFF_OBFUSCATED) {
            return passwordProtected(path);
        }
        // The own reader must see the same sheets, or its values would go to the wrong sheet.
        const bool agree = book.own->valid() && book.own->sheetNames().size() == static_cast<qsizetype>(sheets);
        for (unsigned short i = 0; i < sheets; ++i) {
            if (agree && !book.own->isWorksheet(i)) {
                continue; // charts and macro sheets hold no records
            }
            const char* name = nullptr;
            book.sheets << (freexl_get_worksheet_name(handle->handle(), i, &name) == FREEXL_OK && name
                                ? QString::fromUtf8(name)
                                : QString());
            book.indexes.push_back(i);
        }
        if (!agree) {
            book.own.reset();
        }
        book.freexl = std::move(handle);
        return book;
    }
    if (!book.own->valid()) {
        return cannotOpen(notReadable(path, file.left(8), rc));
    }
    return ownSheets(path, std::move(book));
}

Result<SheetCells> xlsSheet(const XlsBook& book, qsizetype listed)
{
    const int index = book.indexes[static_cast<size_t>(listed)];
    if (!book.freexl) {
        return book.own->sheet(index, XlsWorkbook::Cells::All);
    }
    const void* handle = book.freexl->handle();
    if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(index)) != FREEXL_OK) {
        return cannotOpen(QStringLiteral("The sheet \"%1\" cannot be read.").arg(book.sheets.at(listed)));
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK) {
        return cannotOpen(QStringLiteral("The worksheet's size cannot be read."));
    }
    SheetCells cells;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
            if (auto v = freexlText(handle, r, c, !book.own)) {
                cells.set(r, c, std::move(v));
            }
        }
    }
    if (book.own) {
        auto more = book.own->sheet(index, XlsWorkbook::Cells::BeyondFreeXl);
        if (!more) {
            return tl::unexpected(more.error());
        }
        cells.addLater(*more); // a cell both give takes the own reader's value
    }
    cells.finish();
    return cells;
}

// --- The reader's answers ------------------------------------------------------------------------

enum class Kind { Xls, Zip, Other };

Kind kindOf(const QByteArray& head)
{
    if (head.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))) {
        return Kind::Xls;
    }
    if (head.startsWith("PK\x03\x04")) {
        return Kind::Zip;
    }
    return Kind::Other;
}

Result<void> checkFile(const QString& path)
{
    if (path.isEmpty()) {
        return cannotOpen(QStringLiteral("No workbook is named."));
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        return cannotOpen(QStringLiteral("Could not find the workbook \"%1\".").arg(path));
    }
    if (!info.isFile()) {
        return cannotOpen(QStringLiteral("\"%1\" is not a file.").arg(path));
    }
    return {};
}

// Runs `work` on the opened workbook, whatever its kind: work(sheetNames, readSheet(index)).
// `cells`: work reads cells, not only the sheet names.
template <typename Work> Result<QByteArray> withWorkbook(const QString& path, bool cells, Work work)
{
    if (auto ok = checkFile(path); !ok) {
        return tl::unexpected(ok.error());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return cannotOpen(QStringLiteral("The workbook \"%1\" cannot be opened: %2").arg(path, file.errorString()));
    }
    const QByteArray head = file.peek(8);
    switch (kindOf(head)) {
    case Kind::Xls: {
        const QByteArray bytes = file.readAll();
        auto book = openXls(path, bytes, cells);
        if (!book) {
            return tl::unexpected(book.error());
        }
        return work(book->sheets, [&](qsizetype i) { return xlsSheet(*book, i); });
    }
    case Kind::Zip: {
        auto package = ZipPackage::open(&file, path);
        if (!package) {
            return tl::unexpected(package.error());
        }
        if ((*package)->contains(QStringLiteral("content.xml"))
            && !(*package)->contains(QStringLiteral("xl/workbook.xml"))) {
            auto book = OdsWorkbook::open(std::move(*package), path);
            if (!book) {
                return tl::unexpected(book.error());
            }
            return work((*book)->sheetNames(), [&](qsizetype i) { return (*book)->sheet(static_cast<int>(i)); });
        }
        auto book = XlsxWorkbook::open(std::move(*package), path);
        if (!book) {
            return tl::unexpected(book.error());
        }
        return work((*book)->sheetNames(), [&](qsizetype i) { return (*book)->sheet(static_cast<int>(i)); });
    }
    case Kind::Other:
        break;
    }
    return cannotOpen(notReadable(path, head, FREEXL_INVALID_CFBF_HEADER));
}

constexpr std::chrono::seconds ReadLimit {60};
const QString ReaderName = QStringLiteral("Excel reader");
const QString SheetNamesJob = QStringLiteral("excel-sheet-names"); // path
const QString SheetJob = QStringLiteral("excel-sheet"); // path, sheet

Result<QByteArray> sheetNamesAnswer(const QString& path)
{
    return withWorkbook(path, false, [](const QStringList& sheets, auto) -> Result<QByteArray> {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s << sheets;
        return out;
    });
}

Result<QByteArray> sheetAnswer(const QString& path, const QString& table)
{
    return withWorkbook(path, true, [&](const QStringList& sheets, auto read) -> Result<QByteArray> {
        auto index = findSheet(path, sheets, table);
        if (!index) {
            return tl::unexpected(index.error());
        }
        auto cells = read(*index);
        if (!cells) {
            return tl::unexpected(cells.error());
        }
        return cells->encode();
    });
}

Result<QStringList> readSheetNames(const QString& path, const CancelToken& cancel = {})
{
    auto bytes = runIsolated(SheetNamesJob, {path}, ReadLimit, ReaderName, cancel);
    if (!bytes) {
        return tl::unexpected(bytes.error());
    }
    QStringList sheets;
    QDataStream in(*bytes);
    in >> sheets;
    return sheets;
}

Result<std::shared_ptr<const SheetCells>> loadSheet(const QString& path, const QString& sheet,
                                                    const CancelToken& cancel = {})
{
    auto bytes = runIsolated(SheetJob, {path, sheet}, ReadLimit, ReaderName, cancel);
    if (!bytes) {
        return tl::unexpected(bytes.error());
    }
    auto cells = SheetCells::decode(*bytes);
    if (!cells) {
        return tl::unexpected(cells.error());
    }
    return std::make_shared<const SheetCells>(std::move(*cells));
}

class ExcelRowSet : public RowSet
{
public:
    ExcelRowSet(std::shared_ptr<const SheetCells> sheet, bool hasHeaders, QStringList columns)
        : m_sheet(std::move(sheet))
        , m_columns(std::move(columns))
        , m_next(hasHeaders && m_sheet->rows() > 0 ? 1 : 0)
    {
    }
    const QStringList& columns() const override { return m_columns; }
    Result<bool> next() override
    {
        m_row = m_next;
        if (m_next >= m_sheet->rows()) {
            return false;
        }
        ++m_next;
        return true;
    }
    std::optional<QString> value(int index) const override
    {
        return m_sheet->value(m_row, static_cast<quint32>(index)); // Null beyond the used area
    }

private:
    std::shared_ptr<const SheetCells> m_sheet;
    QStringList m_columns;
    quint32 m_next;
    quint32 m_row = 0;
};

class ExcelConnection : public SourceConnection
{
public:
    ExcelConnection(QString path, QString sheet, bool hasHeaders)
        : m_path(std::move(path))
        , m_sheet(std::move(sheet))
        , m_hasHeaders(hasHeaders)
    {
    }

    Result<QStringList> fields(const CancelToken& cancel) override
    {
        auto rows = open(cancel);
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        return (*rows)->columns();
    }

    Result<qint32> count() override
    {
        auto sheet = loadSheet(m_path, m_sheet);
        if (!sheet) {
            return tl::unexpected(sheet.error());
        }
        // A run reads the records right after the count, on this connection: the sheet just read
        // serves them, so a large workbook is not read twice.
        m_counted = *sheet;
        return static_cast<qint32>((*sheet)->rows() - (m_hasHeaders && (*sheet)->rows() > 0 ? 1 : 0));
    }

    Result<std::unique_ptr<RowSet>> records() override
    {
        auto rows = open();
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        return std::unique_ptr<RowSet>(std::move(*rows));
    }

private:
    Result<std::unique_ptr<ExcelRowSet>> open(const CancelToken& cancel = {})
    {
        auto sheet = m_counted ? Result<std::shared_ptr<const SheetCells>>(std::move(m_counted))
                               : loadSheet(m_path, m_sheet, cancel);
        m_counted.reset();
        if (!sheet) {
            return tl::unexpected(sheet.error());
        }
        const SheetCells& cells = **sheet;
        const int count = static_cast<int>(std::max<quint32>(cells.columns(), 1)); // an empty sheet has F1
        QStringList columns;
        if (m_hasHeaders) {
            QStringList header;
            for (int i = 0; i < count; ++i) {
                header << cells.value(0, static_cast<quint32>(i)).value_or(QString());
            }
            columns = distinctColumnNames(header);
        } else {
            columns = numberedColumnNames(count);
        }
        return std::make_unique<ExcelRowSet>(*sheet, m_hasHeaders, columns);
    }

    QString m_path;
    QString m_sheet;
    bool m_hasHeaders;
    std::shared_ptr<const SheetCells> m_counted; // read by count(), for the records that follow
};

} // namespace

Result<std::unique_ptr<SourceConnection>> backend::openExcel(const SourceFields& f)
{
    // Opening reads the workbook once, so a file that is not a workbook fails here, as the
    // provider's connection fails.
    auto sheets = readSheetNames(f.excelFile);
    if (!sheets) {
        return tl::unexpected(sheets.error());
    }
    return std::unique_ptr<SourceConnection>(
        std::make_unique<ExcelConnection>(f.excelFile, f.excelSheet, f.excelHasHeaders != 0));
}

Result<QStringList> backend::excelSheets(const SourceFields& f, const CancelToken& cancel)
{
    auto sheets = readSheetNames(f.excelFile, cancel);
    if (!sheets) {
        return tl::unexpected(sheets.error());
    }
    if (isCancelled(cancel)) {
        return cancelled();
    }
    QStringList tables;
    for (const QString& sheet : *sheets) {
        tables << tableName(sheet);
    }
    // The provider's table list is in name order, not in the order of the workbook's tabs.
    std::stable_sort(tables.begin(), tables.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return tables;
}

void backend::registerExcelJobs()
{
    registerIsolatedJob(SheetNamesJob, 1, answerJob([](const QStringList& args) { return sheetNamesAnswer(args[0]); }));
    registerIsolatedJob(SheetJob, 2, answerJob([](const QStringList& args) { return sheetAnswer(args[0], args[1]); }));
}

// Excel 97-2003 workbooks (.xls) through FreeXL: every worksheet is a table named as the Jet
// provider names it, the sheet name followed by "$". FreeXL faults on some damaged files, so it
// only ever runs in the reader process (runIsolated), which hands back the sheet names or the cells.
// FreeXL does not read formula cells; their saved results come from XlsFormulas.

#include "Isolated.h"
#include "SourceBackend.h"
#include "XlsFormulas.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <freexl.h>

namespace {

// One FreeXL handle, closed with the object. FreeXL reads the whole file at open.
class Workbook
{
public:
    Workbook() = default;
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    ~Workbook()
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

QString openFailure(const QString& path, int code)
{
    QFile f(path);
    QByteArray head;
    if (f.open(QIODevice::ReadOnly)) {
        head = f.read(8);
    }
    if (head.startsWith("PK\x03\x04")) {
        return QStringLiteral("\"%1\" is an Excel 2007 or later workbook (.xlsx), which cannot be read; save it in "
                              "the Excel 97-2003 format (.xls).")
            .arg(path);
    }
    // The BOF record of a BIFF2, BIFF3 or BIFF4 worksheet file: 09 00, 09 02 or 09 04.
    if (head.size() >= 4 && head.at(0) == '\x09' && (head.at(1) == 0 || head.at(1) == 2 || head.at(1) == 4)
        && head.at(3) == 0) {
        return QStringLiteral("\"%1\" is an Excel 4.0 or older worksheet, which cannot be read; save it in the Excel "
                              "97-2003 format (.xls).")
            .arg(path);
    }
    switch (code) {
    case FREEXL_FILE_NOT_FOUND:
        return QStringLiteral("The workbook \"%1\" cannot be opened: %2").arg(path, f.errorString());
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
        return QStringLiteral("\"%1\" is not an Excel 97-2003 workbook (.xls).").arg(path);
    case FREEXL_INSUFFICIENT_MEMORY:
        return QStringLiteral("There is not enough memory to read the workbook \"%1\".").arg(path);
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return QStringLiteral("\"%1\" holds no Excel workbook.").arg(path);
    default:
        return QStringLiteral("The workbook \"%1\" is damaged or not an Excel 97-2003 workbook (FreeXL error %2).")
            .arg(path)
            .arg(code);
    }
}

Result<std::shared_ptr<Workbook>> openWorkbook(const QString& path)
{
    if (path.isEmpty()) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("No workbook is named."));
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("Could not find the workbook \"%1\".").arg(path));
    }
    if (!info.isFile()) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("\"%1\" is not a file.").arg(path));
    }
    auto book = std::make_shared<Workbook>();
    const int rc = freexl_open(QFile::encodeName(path).constData(), book->slot());
    if (rc != FREEXL_OK) {
        return fail(ErrorNumber::CannotOpen, openFailure(path, rc));
    }
    unsigned int password = 0;
    if (freexl_get_info(book->handle(), FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK
        && password == FREEXL_BIFF_OBFUSCATED) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The workbook \"%1\" is protected by a password and cannot be read.").arg(path));
    }
    unsigned int sheets = 0;
    if (freexl_get_info(book->handle(), FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("No worksheet of \"%1\" can be read: the workbook is damaged or written in a form "
                                   "the Excel reader does not know (FreeXL reads Excel 97-2003 workbooks).")
                        .arg(path));
    }
    return book;
}

QStringList sheetNames(const Workbook& book)
{
    unsigned int sheets = 0;
    freexl_get_info(book.handle(), FREEXL_BIFF_SHEET_COUNT, &sheets);
    QStringList names;
    for (unsigned short i = 0; i < sheets; ++i) {
        const char* name = nullptr;
        names << (freexl_get_worksheet_name(book.handle(), i, &name) == FREEXL_OK && name ? QString::fromUtf8(name)
                                                                                          : QString());
    }
    return names;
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

std::optional<QString> cellText(const void* handle, unsigned int row, unsigned short col)
{
    FreeXL_CellValue v;
    if (freexl_get_cell_value(handle, row, col, &v) != FREEXL_OK) {
        return std::nullopt;
    }
    switch (v.type) {
    case FREEXL_CELL_INT:
        return QString::number(v.value.int_value);
    case FREEXL_CELL_DOUBLE:
        return excelNumberText(v.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return v.value.text_value ? QString::fromUtf8(v.value.text_value) : QString();
    default:
        return std::nullopt;
    }
}

// The used area of a sheet: the rows and columns between the first and last cell holding a value.
struct Area
{
    unsigned int firstRow = 0;
    unsigned int rows = 0;
    unsigned short firstCol = 0;
    unsigned short cols = 0;
};

Result<Area> usedArea(const void* handle, const XlsFormulas::Cells& formulas, const CancelToken& cancel)
{
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The worksheet's size cannot be read."));
    }
    bool any = false;
    unsigned int r0 = 0, r1 = 0;
    unsigned short c0 = 0, c1 = 0;
    for (unsigned int r = 0; r < rows; ++r) {
        if (r % 4096 == 0 && isCancelled(cancel)) {
            return cancelled();
        }
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK || v.type == FREEXL_CELL_NULL) {
                continue;
            }
            if (!any) {
                any = true;
                r0 = r1 = r;
                c0 = c1 = c;
            }
            r1 = std::max(r1, r);
            c0 = std::min(c0, c);
            c1 = std::max(c1, c);
        }
    }
    // Formula cells hold values FreeXL does not read.
    for (const auto& [cell, value] : formulas) {
        const unsigned int r = cell.first;
        const auto c = static_cast<unsigned short>(std::min<quint32>(cell.second, 0xFFFF));
        if (!any) {
            any = true;
            r0 = r1 = r;
            c0 = c1 = c;
        }
        r0 = std::min(r0, r);
        r1 = std::max(r1, r);
        c0 = std::min(c0, c);
        c1 = std::max(c1, c);
    }
    Area a;
    if (any) {
        a.firstRow = r0;
        a.rows = r1 - r0 + 1;
        a.firstCol = c0;
        a.cols = static_cast<unsigned short>(c1 - c0 + 1);
    }
    return a;
}

// What the reader process reads from the workbook: the sheet names, or one sheet's used area.
constexpr std::chrono::seconds ReadLimit {60};
const QString ReaderName = QStringLiteral("Excel reader");
const QString SheetNamesJob = QStringLiteral("excel-sheet-names"); // path
const QString SheetJob = QStringLiteral("excel-sheet"); // path, sheet

QByteArray encodeSheets(const QStringList& sheets)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << sheets;
    return out;
}

Result<QByteArray> sheetNamesAnswer(const QString& path)
{
    auto book = openWorkbook(path);
    if (!book) {
        return tl::unexpected(book.error());
    }
    return encodeSheets(sheetNames(**book));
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

// The used area of one sheet, every cell as text or Null, row by row.
struct SheetData
{
    quint32 rows = 0;
    quint32 cols = 0;
    std::vector<std::optional<QString>> cells;

    const std::optional<QString>& at(quint32 row, quint32 col) const { return cells[row * cols + col]; }
};

// Finds the sheet the statement names ("[Sheet1$]", or "['My Sheet$']" as listed) and reads it.
Result<QByteArray> readSheet(const QString& path, const QString& sheet)
{
    auto book = openWorkbook(path);
    if (!book) {
        return tl::unexpected(book.error());
    }
    QString name = sheet;
    if (name.size() >= 2 && name.startsWith(QLatin1Char('\'')) && name.endsWith(QLatin1Char('\''))) {
        name = name.mid(1, name.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    }
    if (!name.endsWith(QLatin1Char('$'))) {
        return fail(ErrorNumber::NoSuchTable,
                    QStringLiteral("The workbook has no sheet named \"%1\" (sheet names end in \"$\"; named ranges "
                                   "cannot be read).")
                        .arg(sheet));
    }
    name.chop(1);
    const QStringList sheets = sheetNames(**book);
    const qsizetype index = std::find_if(sheets.begin(), sheets.end(),
                                         [&](const QString& s) { return s.compare(name, Qt::CaseInsensitive) == 0; })
        - sheets.begin();
    if (index >= sheets.size()) {
        return fail(ErrorNumber::NoSuchTable,
                    QStringLiteral("The workbook \"%1\" has no sheet named \"%2\".").arg(path, sheet));
    }
    const void* handle = (*book)->handle();
    if (freexl_select_active_worksheet(handle, static_cast<unsigned short>(index)) != FREEXL_OK) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The sheet \"%1\" cannot be read.").arg(name));
    }
    QFile file(path);
    const XlsFormulas formulas(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    const XlsFormulas::Cells formulaCells = formulas.sheet(static_cast<int>(index));
    auto area = usedArea(handle, formulaCells, {});
    if (!area) {
        return tl::unexpected(area.error());
    }
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << static_cast<quint32>(area->rows) << static_cast<quint32>(area->cols);
    for (unsigned int r = 0; r < area->rows; ++r) {
        for (unsigned short c = 0; c < area->cols; ++c) {
            const unsigned int row = area->firstRow + r;
            const auto col = static_cast<unsigned short>(area->firstCol + c);
            auto v = cellText(handle, row, col);
            if (!v) {
                const auto f = formulaCells.find({row, col});
                if (f != formulaCells.end()) {
                    v = f->second;
                }
            }
            s << v.has_value() << v.value_or(QString());
        }
    }
    return out;
}

Result<std::shared_ptr<const SheetData>> loadSheet(const QString& path, const QString& sheet,
                                                   const CancelToken& cancel = {})
{
    auto bytes = runIsolated(SheetJob, {path, sheet}, ReadLimit, ReaderName, cancel);
    if (!bytes) {
        return tl::unexpected(bytes.error());
    }
    auto data = std::make_shared<SheetData>();
    QDataStream in(*bytes);
    in >> data->rows >> data->cols;
    if (in.status() != QDataStream::Ok || (data->cols > 0 && data->rows > (1u << 20) / data->cols * 64)) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The sheet's cells cannot be read back."));
    }
    data->cells.reserve(static_cast<size_t>(data->rows) * data->cols);
    for (quint64 i = 0; i < static_cast<quint64>(data->rows) * data->cols; ++i) {
        bool present = false;
        QString text;
        in >> present >> text;
        data->cells.push_back(present ? std::optional<QString>(text) : std::nullopt);
    }
    if (in.status() != QDataStream::Ok) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The sheet's cells cannot be read back."));
    }
    return std::shared_ptr<const SheetData>(std::move(data));
}

class ExcelRowSet : public RowSet
{
public:
    ExcelRowSet(std::shared_ptr<const SheetData> sheet, bool hasHeaders, QStringList columns)
        : m_sheet(std::move(sheet))
        , m_columns(std::move(columns))
        , m_next(hasHeaders && m_sheet->rows > 0 ? 1 : 0)
    {
    }
    const QStringList& columns() const override { return m_columns; }
    Result<bool> next() override
    {
        m_row = m_next;
        if (m_next >= m_sheet->rows) {
            return false;
        }
        ++m_next;
        return true;
    }
    std::optional<QString> value(int index) const override
    {
        if (static_cast<quint32>(index) >= m_sheet->cols) {
            return std::nullopt; // the single F1 column of an empty sheet
        }
        return m_sheet->at(m_row, static_cast<quint32>(index));
    }

private:
    std::shared_ptr<const SheetData> m_sheet;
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
        return static_cast<qint32>((*sheet)->rows - (m_hasHeaders && (*sheet)->rows > 0 ? 1 : 0));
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
        auto sheet = loadSheet(m_path, m_sheet, cancel);
        if (!sheet) {
            return tl::unexpected(sheet.error());
        }
        const SheetData& data = **sheet;
        QStringList columns;
        for (quint32 i = 0; i < data.cols; ++i) {
            std::optional<QString> name;
            if (m_hasHeaders) {
                name = data.at(0, i);
            }
            columns << (name && !name->isEmpty() ? *name : QStringLiteral("F%1").arg(i + 1));
        }
        if (columns.isEmpty()) {
            columns << QStringLiteral("F1"); // an empty sheet still has its one column
        }
        return std::make_unique<ExcelRowSet>(*sheet, m_hasHeaders, columns);
    }

    QString m_path;
    QString m_sheet;
    bool m_hasHeaders;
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
    registerIsolatedJob(SheetJob, 2, answerJob([](const QStringList& args) { return readSheet(args[0], args[1]); }));
}

/*
 * Reads an OpenDocument spreadsheet as a stream, never holding the whole document tree. open()
 * takes over the package, walks content.xml once to collect the table names and rejects XML that
 * is not well formed. sheet() opens the same part anew and walks one table row by row: readCell()
 * turns each cell into text or null, the cells of a row gather as runs, and each run goes to
 * SheetCells as one block. The helpers share one reader, and each must leave it on the end element
 * of what it was given, because the loops track their place by counting start and end elements.
 */
#include "OdsWorkbook.h"

#include "CellText.h"
#include "ZipPackage.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace {

const QString Content = QStringLiteral("content.xml");
// Attributes are looked up by namespace URI, so the prefixes a file happens to declare do not
// matter.
const QString OfficeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString TableNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString TextNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QString CalcExtNs = QStringLiteral("urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0");

// Counts stop at 2^32, past every bound of a sheet, so that a position plus a count never wraps round.
quint64 repeats(const QXmlStreamAttributes& a, const QString& ns, const QString& name)
{
    // An absent, unreadable or zero count leaves the fallback of 1, so each element stands for at
    // least one cell, row or space.
    bool ok = false;
    const quint64 n = a.value(ns, name).toULongLong(&ok);
    return ok && n > 0 ? std::min<quint64>(n, 1ull << 32) : 1;
}

// Cells in columns col .. col + span - 1 of a row, sharing one value.
struct CellRun
{
    // Zero-based. A run without a value still takes part in setBlock(): it is a cell that is
    // present but null, such as an error result.
    quint64 col;
    quint64 span;
    std::optional<QString> value;
};

// The view owns no text, so it must not outlive the attributes it was taken from.
QStringView office(const QXmlStreamAttributes& a, const QString& name)
{
    return a.value(OfficeNs, name);
}

// "PT06H34M00S" (hours may pass 24, seconds may have a fraction) -> days.
std::optional<double> durationDays(QStringView text)
{
    // The T is required while every part around it is optional. On a text that does not fit, the
    // caller falls back to the cell's displayed paragraphs.
    static const QRegularExpression pattern(
        QStringLiteral("^(-)?P(?:(\\d+)D)?T(?:(\\d+)H)?(?:(\\d+)M)?(?:(\\d+(?:[.,]\\d+)?)S)?$"));
    const auto m = pattern.match(text.toString());
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    double seconds = m.capturedView(2).toDouble() * 86400 + m.capturedView(3).toDouble() * 3600
        + m.capturedView(4).toDouble() * 60
        + m.capturedView(5).toString().replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    if (!m.capturedView(1).isEmpty()) {
        seconds = -seconds;
    }
    return seconds / 86400;
}

// The text of a paragraph: its text, spans and links, with text:s as spaces, tabs and line breaks;
// notes and annotations are not the cell's text.
void appendParagraph(QXmlStreamReader& x, QString& text)
{
    // Starts at 1 for the paragraph itself, so its own end element ends the loop.
    // skipCurrentElement() consumes the matching end element, which is why the skipping branches
    // leave the depth alone.
    int depth = 1;
    while (depth > 0 && !x.atEnd() && !x.hasError()) {
        x.readNext();
        if (x.isCharacters()) {
            text += x.text();
        } else if (x.isStartElement()) {
            const auto name = x.name();
            if (name == QLatin1String("s")) {
                // One small element can claim a huge count; the cap bounds the text it can
                // produce. Without a count it stands for one space.
                text += QString(static_cast<qsizetype>(
                                    std::min<quint64>(repeats(x.attributes(), TextNs, QStringLiteral("c")), 1024)),
                                QLatin1Char(' '));
                x.skipCurrentElement();
            } else if (name == QLatin1String("tab")) {
                text += QLatin1Char('\t');
                x.skipCurrentElement();
            } else if (name == QLatin1String("line-break")) {
                text += QLatin1Char('\n');
                x.skipCurrentElement();
            } else if (name == QLatin1String("note") || name == QLatin1String("annotation")
                       || name == QLatin1String("ruby-text")) {
                x.skipCurrentElement();
            } else {
                ++depth; // span, a, and other inline elements: their text counts
            }
        } else if (x.isEndElement()) {
            --depth;
        }
    }
}

// The value of the cell the reader stands on (its start element), read up to its end element.
// Null when the cell holds nothing (present == false) or an error result.
std::optional<QString> readCell(QXmlStreamReader& x, bool& present)
{
    // Taken before the loop, since reading on replaces the reader's current attributes, and the
    // value is decided after the children are consumed.
    const auto a = x.attributes();
    const QString type = office(a, QStringLiteral("value-type")).toString();
    const bool error = a.value(CalcExtNs, QStringLiteral("value-type")) == QLatin1String("error");
    QString paragraphs;
    bool anyParagraph = false;
    // Runs for empty and error cells too, so that the reader ends on the cell's end element
    // whatever is returned. Each child is consumed whole, so the first end element seen here is
    // the cell's own.
    while (!x.atEnd() && !x.hasError()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("p")) {
                // A flag rather than a test for empty text, so that empty paragraphs keep their
                // line: "a", "" and "b" give "a", an empty line and "b".
                if (anyParagraph) {
                    paragraphs += QLatin1Char('\n');
                }
                anyParagraph = true;
                appendParagraph(x, paragraphs);
            } else {
                x.skipCurrentElement(); // annotations, drawings, detective marks
            }
        } else if (x.isEndElement()) {
            break;
        }
    }
    // The value type alone decides presence: a cell with just an annotation or formatting has none
    // and counts as empty. An error cell stays present, with a null value.
    present = !type.isEmpty();
    if (!present) {
        return std::nullopt;
    }
    if (error) {
        return std::nullopt;
    }
    if (type == QLatin1String("float") || type == QLatin1String("percentage") || type == QLatin1String("currency")) {
        bool ok = false;
        const double d = office(a, QStringLiteral("value")).toDouble(&ok);
        // A number that cannot be parsed falls back to the displayed text.
        return ok ? excelNumberText(d) : paragraphs;
    }
    if (type == QLatin1String("date")) {
        const QString v = office(a, QStringLiteral("date-value")).toString();
        const QDateTime t = QDateTime::fromString(v, Qt::ISODateWithMs);
        if (t.isValid()) {
            // Whole days since 1899-12-30 plus the time as a fraction of a day:
            // 2024-01-01T12:00:00 becomes 45292.5.
            return oleDateText(static_cast<double>(QDate(1899, 12, 30).daysTo(t.date()))
                               + t.time().msecsSinceStartOfDay() / 86400000.0);
        }
        // What cannot be read as a date and time is tried as a plain date, and failing that the
        // attribute's text is kept unchanged.
        const QDate d = QDate::fromString(v, Qt::ISODate);
        return d.isValid() ? d.toString(Qt::ISODate) : v;
    }
    if (type == QLatin1String("time")) {
        const auto days = durationDays(office(a, QStringLiteral("time-value")));
        return days ? oleDateText(*days) : paragraphs;
    }
    if (type == QLatin1String("boolean")) {
        const auto v = office(a, QStringLiteral("boolean-value"));
        return QString::number(v == QLatin1String("true") || v == QLatin1String("1") ? 1 : 0);
    }
    // The attribute wins over the paragraphs even when it is empty, hence the test for its
    // existence and not for its text.
    if (a.hasAttribute(OfficeNs, QStringLiteral("string-value"))) {
        return office(a, QStringLiteral("string-value")).toString();
    }
    return paragraphs;
}

} // namespace

// Defined here because the header merely forward-declares ZipPackage, and the unique_ptr needs the
// complete type to delete it.
OdsWorkbook::~OdsWorkbook() = default;

// Puts m_what into the message, so open() sets that member before its first check.
tl::unexpected<Failure> OdsWorkbook::damaged(const QString& detail) const
{
    return fail(ErrorNumber::CannotOpen,
                QStringLiteral("The spreadsheet \"%1\" is damaged or not an OpenDocument spreadsheet: %2.")
                    .arg(m_what, detail));
}

Result<std::unique_ptr<OdsWorkbook>> OdsWorkbook::open(std::unique_ptr<ZipPackage> package, const QString& what)
{
    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<OdsWorkbook> book(new OdsWorkbook());
    book->m_package = std::move(package);
    book->m_what = what;
    if (!book->m_package->contains(Content)) {
        return book->damaged(QStringLiteral("it has no content part"));
    }
    auto device = book->m_package->entry(Content);
    if (!device) {
        return tl::unexpected(device.error());
    }
    // The reader does not own the device, so `device` has to stay alive as long as `x` is used.
    QXmlStreamReader x(device->get());
    while (!x.atEnd() && !x.hasError()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("table") && x.namespaceUri() == TableNs) {
            book->m_names << x.attributes().value(TableNs, QStringLiteral("name")).toString();
            // Skipping the whole element keeps tables nested in its cells out of the list of
            // names.
            x.skipCurrentElement();
        }
    }
    if (x.hasError()) {
        return book->damaged(QStringLiteral("its content is not well-formed XML (%1)").arg(x.errorString()));
    }
    return book;
}

Result<SheetCells> OdsWorkbook::sheet(int index)
{
    if (index < 0 || index >= m_names.size()) {
        return fail(ErrorNumber::NoSuchTable, QStringLiteral("The spreadsheet has no such sheet."));
    }
    auto device = m_package->entry(Content);
    if (!device) {
        return tl::unexpected(device.error());
    }
    const auto tooMany = [] {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The sheet holds more than %1 cells.").arg(SheetCells::MaxCells));
    };
    SheetCells cells;
    QXmlStreamReader x(device->get());
    int table = -1;
    while (!x.atEnd() && !x.hasError()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("table") && x.namespaceUri() == TableNs
            && ++table == index) {
            break;
        }
    }
    if (table != index) {
        return damaged(QStringLiteral("its sheet \"%1\" cannot be found again").arg(m_names.at(index)));
    }
    // Rows may stand in header-row, row-group and rows elements: every row of this table counts,
    // and a table nested in a cell is skipped with its cell.
    quint64 row = 0;
    // 1 stands for the table element. The row loop below consumes a row with its end element, so
    // rows do not change the depth.
    int depth = 1;
    // A row's cells as the file gives them, repeated cells and rows kept as one block each.
    std::vector<CellRun> rowCells;
    while (depth > 0 && !x.atEnd() && !x.hasError()) {
        x.readNext();
        if (x.isEndElement()) {
            --depth;
            continue;
        }
        if (!x.isStartElement()) {
            continue;
        }
        if (x.name() != QLatin1String("table-row")) {
            if (x.name() == QLatin1String("table-column") || x.name() == QLatin1String("shapes")
                || x.name() == QLatin1String("named-expressions") || x.name() == QLatin1String("forms")) {
                // Skipped whole, so that nothing inside them is taken for a row of this table.
                x.skipCurrentElement();
            } else {
                ++depth;
            }
            continue;
        }
        const quint64 rowRepeats = repeats(x.attributes(), TableNs, QStringLiteral("number-rows-repeated"));
        rowCells.clear();
        quint64 col = 0;
        while (!x.atEnd() && !x.hasError()) {
            x.readNext();
            if (x.isEndElement()) {
                break; // the row's end
            }
            if (!x.isStartElement()) {
                continue;
            }
            const bool cell = x.name() == QLatin1String("table-cell");
            if (!cell && x.name() != QLatin1String("covered-table-cell")) {
                x.skipCurrentElement();
                continue;
            }
            // Read before readCell() moves the reader on. Covered cells are counted as well, or
            // the cells after them would shift to the left.
            const quint64 colRepeats = repeats(x.attributes(), TableNs, QStringLiteral("number-columns-repeated"));
            bool present = false;
            std::optional<QString> value = readCell(x, present);
            if (present) {
                // The sum is one past the last column, so a single cell at column 65535 still
                // fits. Empty cells are not checked: a file may fill a row to its end with one
                // repeated empty cell.
                if (col + colRepeats > MaxColumns) {
                    return damaged(QStringLiteral("a cell lies beyond the last column a sheet can have"));
                }
                rowCells.push_back(CellRun {col, colRepeats, std::move(value)});
            }
            // Stopping at one past the limit keeps the position small, while a later cell with a
            // value still fails the check above.
            col = std::min<quint64>(col + colRepeats, MaxColumns + 1);
        }
        // A row without values merely moves the position, so a long repeated empty row costs
        // nothing and may run past the limit.
        if (!rowCells.empty()) {
            if (row + rowRepeats > MaxRows) {
                return damaged(QStringLiteral("a cell lies beyond the last row a sheet can have"));
            }
            for (CellRun& run : rowCells) {
                // A row repeated 3 times with a cell repeated twice at column 4 becomes one block
                // of 3 rows by 2 columns. The checks above keep these numbers within 2^24, so the
                // casts lose nothing.
                if (!cells.setBlock(static_cast<quint32>(row), static_cast<quint32>(rowRepeats),
                                    static_cast<quint32>(run.col), static_cast<quint32>(run.span),
                                    std::move(run.value))) {
                    return tooMany();
                }
            }
        }
        row = std::min<quint64>(row + rowRepeats, MaxRows + 1);
    }
    // The loop also stops at a read error; without this check a cut-off sheet would be returned as
    // a complete one.
    if (x.hasError()) {
        return damaged(QStringLiteral("its content is not well-formed XML (%1)").arg(x.errorString()));
    }
    cells.finish();
    return cells;
}

/*
 * Turns an opened zip package into the names of an Excel workbook's worksheets and the texts of
 * their cells. open() builds the object and reads the workbook part, which gives the date system
 * and the part of each worksheet, then the styles and the shared strings where the package has
 * them. sheet() depends on all of that state and streams one worksheet part from the package at
 * each call, so nothing of a sheet is kept between calls. Failures travel back as Result values;
 * damaged() words those about the content.
 */
#include "XlsxWorkbook.h"

#include "CellText.h"
#include "ZipPackage.h"

#include <QDateTime>
#include <QXmlStreamReader>

#include <cmath>

namespace {

// Both limits are wider than Excel's own 1,048,576 rows and 16,384 columns. Every position is
// checked against them before sheet() narrows it to quint32.
constexpr quint32 MaxRow = 1u << 24;
constexpr quint32 MaxColumn = 1u << 16;

// Office Open XML writes a character XML cannot hold as _xHHHH_ ("_x000D_" for a carriage return)
// and a literal "_x" that would look like one as _x005F_x.
QString unescapeOoxml(const QString& text)
{
    if (!text.contains(QLatin1String("_x"))) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An escape takes seven characters, so i + 6 must still be inside the text.
        // "_x005F_x000D_" becomes "_x000D_": the first seven characters give "_", and the rest is
        // copied without being scanned as a new escape.
        if (text.at(i) == QLatin1Char('_') && i + 6 < text.size() && text.at(i + 1) == QLatin1Char('x')
            && text.at(i + 6) == QLatin1Char('_')) {
            bool ok = false;
            const ushort code = text.mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(code);
                // Skips six characters here and the seventh by the loop's own increment. When the
                // four characters are not a hexadecimal number, the underscore is copied and the
                // scan goes on with the next character.
                i += 6;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// The folder of a part ("xl" for "xl/workbook.xml") and a relationship's target resolved from it.
QString partFolder(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash);
}

// With folder "xl", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and
// "../docProps/app.xml" gives "docProps/app.xml". A target with a leading slash starts at the
// package root, so the folder is ignored. The result has no leading slash.
QString resolveTarget(const QString& folder, const QString& target)
{
    QStringList path;
    if (!target.startsWith(QLatin1Char('/')) && !folder.isEmpty()) {
        path = folder.split(QLatin1Char('/'));
    }
    for (const QString& piece : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("..")) {
            // A ".." above the package root is dropped, so the path cannot climb out of the
            // package.
            if (!path.isEmpty()) {
                path.removeLast();
            }
        } else if (piece != QLatin1String(".")) {
            path << piece;
        }
    }
    return path.join(QLatin1Char('/'));
}

// The relationships of a part: id -> (type, resolved target).
struct Relationship
{
    QString type;
    QString target;
};

std::map<QString, Relationship> readRelationships(const QByteArray& xml, const QString& folder)
{
    std::map<QString, Relationship> rels;
    QXmlStreamReader x(xml);
    while (!x.atEnd() && !x.hasError()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("Relationship")) {
            const auto a = x.attributes();
            // An external target is an address outside the package, which must not be resolved as
            // a part name.
            if (a.value(QLatin1String("TargetMode")) != QLatin1String("External")) {
                rels[a.value(QLatin1String("Id")).toString()]
                    = Relationship {a.value(QLatin1String("Type")).toString(),
                                    resolveTarget(folder, a.value(QLatin1String("Target")).toString())};
            }
        }
    }
    return rels;
}

// Compares only the last segment of the type URI, because the transitional and strict forms of the
// format differ in what comes before it. The slash keeps a longer name that merely ends in `kind`
// from matching.
bool isType(const Relationship& r, QLatin1String kind)
{
    return r.type.endsWith(QLatin1Char('/') + kind);
}

// "BC12" -> column 54 (0-based), row 11; false for anything else.
bool parseReference(QStringView ref, quint32& row, quint32& col)
{
    qsizetype i = 0;
    quint64 c = 0;
    // Column letters are base 26 digits from 1 to 26, with no zero: "BC" is 2 * 26 + 3 = 55, and
    // 54 once made 0-based. The loop takes at most four letters, so a fifth is left in the row
    // part and makes the number conversion fail.
    while (i < ref.size() && i < 4 && ref.at(i).isLetter() && ref.at(i).unicode() < 128) {
        c = c * 26 + static_cast<quint64>(ref.at(i).toUpper().unicode() - 'A' + 1);
        ++i;
    }
    if (i == 0 || i == ref.size()) {
        return false;
    }
    bool ok = false;
    const quint64 r = ref.mid(i).toULongLong(&ok);
    // Row 0 is refused because r - 1 would wrap round. `row` and `col` are written only on
    // success, so the caller's values survive a failure.
    if (!ok || r == 0 || r > MaxRow || c > MaxColumn) {
        return false;
    }
    row = static_cast<quint32>(r - 1);
    col = static_cast<quint32>(c - 1);
    return true;
}

// The text of an inline or shared string: its <t> elements, but not the phonetic runs (<rPh>).
QString readStringItem(QXmlStreamReader& x)
{
    QString text;
    int phonetic = 0;
    // The caller stands on the opening <si> or <is>, and its name marks where to stop. It is
    // copied because the reader's view of it does not outlive the next token.
    const QString end = x.name().toString();
    while (!x.atEnd() && !x.hasError()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("rPh")) {
                ++phonetic;
            } else if (x.name() == QLatin1String("t") && phonetic == 0) {
                // Rich text splits a string over several runs, so the pieces are joined in order.
                // readElementText() also consumes </t>, which the end-element branch therefore
                // does not meet.
                text += x.readElementText(QXmlStreamReader::IncludeChildElements);
            }
        } else if (x.isEndElement()) {
            if (x.name() == QLatin1String("rPh")) {
                --phonetic;
            } else if (x.name() == end) {
                break;
            }
        }
    }
    return unescapeOoxml(text);
}

} // namespace

XlsxWorkbook::~XlsxWorkbook() = default;

tl::unexpected<Failure> XlsxWorkbook::damaged(const QString& detail) const
{
    return fail(ErrorNumber::CannotOpen,
                QStringLiteral("The workbook \"%1\" is damaged or not an Excel workbook: %2.").arg(m_what, detail));
}

Result<std::unique_ptr<XlsxWorkbook>> XlsxWorkbook::open(std::unique_ptr<ZipPackage> package, const QString& what)
{
    std::unique_ptr<XlsxWorkbook> book(new XlsxWorkbook());
    book->m_package = std::move(package);
    book->m_what = what;
    // A workbook that fails to read is destroyed here together with its package, so a caller gets
    // either a fully loaded object or the failure.
    if (auto r = book->readWorkbook(); !r) {
        return tl::unexpected(r.error());
    }
    return book;
}

Result<void> XlsxWorkbook::readWorkbook()
{
    // The usual location serves when the package has no root relationships or they name no office
    // document.
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    if (m_package->contains(QStringLiteral("_rels/.rels"))) {
        auto rels = m_package->read(QStringLiteral("_rels/.rels"));
        if (!rels) {
            return tl::unexpected(rels.error());
        }
        for (const auto& [id, r] : readRelationships(*rels, QString())) {
            if (isType(r, QLatin1String("officeDocument"))) {
                workbookPart = r.target;
            }
        }
    }
    if (!m_package->contains(workbookPart)) {
        return damaged(QStringLiteral("it has no workbook part"));
    }
    auto xml = m_package->read(workbookPart);
    if (!xml) {
        return tl::unexpected(xml.error());
    }
    const QString folder = partFolder(workbookPart);
    // The relationships of "xl/workbook.xml" lie in "xl/_rels/workbook.xml.rels". For a part
    // without a folder lastIndexOf() gives -1, so mid(0) takes the whole name.
    const QString relsPart = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/")
        + workbookPart.mid(workbookPart.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(".rels");
    std::map<QString, Relationship> rels;
    if (m_package->contains(relsPart)) {
        auto bytes = m_package->read(relsPart);
        if (!bytes) {
            return tl::unexpected(bytes.error());
        }
        rels = readRelationships(*bytes, folder);
    }
    QXmlStreamReader x(*xml);
    while (!x.atEnd() && !x.hasError()) {
        x.readNext();
        if (!x.isStartElement()) {
            continue;
        }
        const auto a = x.attributes();
        if (x.name() == QLatin1String("workbookPr")) {
            const auto v = a.value(QLatin1String("date1904"));
            m_1904 = v == QLatin1String("1") || v == QLatin1String("true");
        } else if (x.name() == QLatin1String("sheet")) {
            QString id;
            for (const auto& attr : a) {
                if (attr.name() == QLatin1String("id")) { // r:id, whatever its prefix
                    id = attr.value().toString();
                }
            }
            const auto r = rels.find(id);
            // Chart sheets, macro sheets and entries without a known relationship are left out.
            // Name and part are appended together, so one index serves both lists, and it can
            // differ from the sheet's position among all tabs.
            if (r != rels.end() && isType(r->second, QLatin1String("worksheet"))) {
                m_names << a.value(QLatin1String("name")).toString();
                m_parts << r->second.target;
            }
        }
    }
    if (x.hasError()) {
        return damaged(QStringLiteral("its workbook part is not well-formed XML (%1)").arg(x.errorString()));
    }
    // These paths beside the workbook part are used unless a relationship names others. Either
    // part may be absent: without styles no number counts as a date.
    QString styles = folder + QStringLiteral("/styles.xml");
    QString strings = folder + QStringLiteral("/sharedStrings.xml");
    for (const auto& [id, r] : rels) {
        if (isType(r, QLatin1String("styles"))) {
            styles = r.target;
        } else if (isType(r, QLatin1String("sharedStrings"))) {
            strings = r.target;
        }
    }
    if (m_package->contains(styles)) {
        if (auto r = readStyles(styles); !r) {
            return r;
        }
    }
    if (m_package->contains(strings)) {
        if (auto r = readSharedStrings(strings); !r) {
            return r;
        }
    }
    return {};
}

Result<void> XlsxWorkbook::readStyles(const QString& part)
{
    auto xml = m_package->read(part);
    if (!xml) {
        return tl::unexpected(xml.error());
    }
    std::map<int, QString> formats;
    std::vector<int> xfFormats;
    // Only the <xf> elements inside <cellXfs> count, since a cell's style number indexes that
    // list. <cellStyleXfs> holds <xf> elements too, and taking them would shift every index.
    bool inCellXfs = false;
    QXmlStreamReader x(*xml);
    while (!x.atEnd() && !x.hasError()) {
        x.readNext();
        if (x.isStartElement()) {
            const auto a = x.attributes();
            if (x.name() == QLatin1String("numFmt")) {
                formats[a.value(QLatin1String("numFmtId")).toInt()] = a.value(QLatin1String("formatCode")).toString();
            } else if (x.name() == QLatin1String("cellXfs")) {
                inCellXfs = true;
            } else if (x.name() == QLatin1String("xf") && inCellXfs && xfFormats.size() < 65536) {
                xfFormats.push_back(a.value(QLatin1String("numFmtId")).toInt());
            }
        } else if (x.isEndElement() && x.name() == QLatin1String("cellXfs")) {
            inCellXfs = false;
        }
    }
    if (x.hasError()) {
        return damaged(QStringLiteral("its styles are not well-formed XML (%1)").arg(x.errorString()));
    }
    // Resolved after the whole part is read, so the order of formats and styles does not matter. A
    // format code given in the file decides over the number; an id without one is judged as a
    // built-in format. One entry is added per <xf>, in order, to match the cells' style index.
    for (int id : xfFormats) {
        const auto f = formats.find(id);
        m_dateStyle.push_back(f == formats.end() ? isDateFormat(id, QString()) : isDateFormat(-1, f->second));
    }
    return {};
}

Result<void> XlsxWorkbook::readSharedStrings(const QString& part)
{
    auto device = m_package->entry(part);
    if (!device) {
        return tl::unexpected(device.error());
    }
    // Parsed straight from the package entry instead of a full copy in memory. `device` owns the
    // stream and has to outlive the reader.
    QXmlStreamReader x(device->get());
    while (!x.atEnd() && !x.hasError()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("si")) {
            // An empty <si> still adds a string, because cells refer to these by position.
            m_sharedStrings << readStringItem(x);
        }
    }
    if (x.hasError()) {
        return damaged(QStringLiteral("its shared strings are not well-formed XML (%1)").arg(x.errorString()));
    }
    return {};
}

Result<SheetCells> XlsxWorkbook::sheet(int index)
{
    if (index < 0 || index >= m_parts.size()) {
        return fail(ErrorNumber::NoSuchTable, QStringLiteral("The workbook has no such sheet."));
    }
    auto device = m_package->entry(m_parts.at(index));
    if (!device) {
        return tl::unexpected(device.error());
    }
    // Serial numbers in the 1904 date system count from a later day, so dates need this shift;
    // plain numbers do not get it.
    const double dateOffset = m_1904 ? Excel1904Offset : 0;
    SheetCells cells;
    QXmlStreamReader x(device->get());
    qint64 row = -1;
    qint64 col = -1;
    while (!x.atEnd() && !x.hasError()) {
        x.readNext();
        if (!x.isStartElement()) {
            continue;
        }
        if (x.name() == QLatin1String("row")) {
            bool ok = false;
            const quint32 r = x.attributes().value(QLatin1String("r")).toUInt(&ok);
            // A row without a usable number follows the one before it. Starting from -1, the first
            // such row becomes 0.
            row = ok && r >= 1 && r <= MaxRow ? r - 1 : row + 1;
            col = -1;
            continue;
        }
        if (x.name() != QLatin1String("c")) {
            continue;
        }
        const auto a = x.attributes();
        quint32 r = 0, c = 0;
        // A cell's own reference wins over the counted position. After "B2" (row 1, column 1), a
        // cell without a reference lands in row 1, column 2.
        if (parseReference(a.value(QLatin1String("r")), r, c)) {
            row = r;
            col = c;
        } else {
            // Covers a cell that comes before any <row>, when row is still -1.
            row = std::max<qint64>(row, 0);
            ++col;
        }
        if (row >= MaxRow || col >= MaxColumn) {
            return damaged(QStringLiteral("a cell lies beyond the last row or column a sheet can have"));
        }
        const QString type = a.value(QLatin1String("t")).toString();
        // A missing style attribute converts to 0, the first cell format.
        const quint32 style = a.value(QLatin1String("s")).toUInt();
        // Stays unset when there is no <v>, which differs from an empty <v>.
        std::optional<QString> raw;
        std::optional<QString> inlineText;
        while (!x.atEnd() && !x.hasError()) {
            x.readNext();
            if (x.isStartElement()) {
                if (x.name() == QLatin1String("v")) {
                    raw = x.readElementText(QXmlStreamReader::IncludeChildElements);
                } else if (x.name() == QLatin1String("is")) {
                    inlineText = readStringItem(x);
                } else {
                    x.skipCurrentElement(); // the formula itself, extensions
                }
            } else if (x.isEndElement() && x.name() == QLatin1String("c")) {
                break;
            }
        }
        // An unset value with `present` true stores a cell that has no text, as for errors;
        // `present` false stores no cell.
        std::optional<QString> value;
        bool present = true;
        if (type == QLatin1String("inlineStr")) {
            present = inlineText.has_value();
            value = inlineText;
        } else if (!raw) {
            present = false; // a formatted empty cell
        } else if (type == QLatin1String("s")) {
            bool ok = false;
            const qsizetype i = raw->trimmed().toLongLong(&ok);
            // A shared string cell holds an index. One that is unreadable or out of range gives an
            // empty text.
            value = ok && i >= 0 && i < m_sharedStrings.size() ? m_sharedStrings.at(i) : QString();
        } else if (type == QLatin1String("str")) {
            value = unescapeOoxml(*raw);
        } else if (type == QLatin1String("b")) {
            value = QString::number(raw->trimmed() == QLatin1String("1") ? 1 : 0);
        } else if (type == QLatin1String("e")) {
            value = std::nullopt; // an error result has no text
        } else if (type == QLatin1String("d")) {
            const QDateTime t = QDateTime::fromString(raw->trimmed(), Qt::ISODateWithMs);
            // Days since 30 December 1899 plus the fraction of the day: noon on 1 January 1900 is
            // 2 + 0.5 = 2.5. The text names a calendar date, so the 1904 shift does not apply.
            value = t.isValid() ? oleDateText(static_cast<double>(QDate(1899, 12, 30).daysTo(t.date()))
                                              + t.time().msecsSinceStartOfDay() / 86400000.0)
                                : *raw;
        } else {
            bool ok = false;
            const double d = raw->trimmed().toDouble(&ok);
            const bool date = style < m_dateStyle.size() && m_dateStyle[style];
            // Reached for numbers and for unknown types. Text that is not a number is kept as it
            // stands, and a style beyond the list counts as no date.
            value = !ok ? *raw : date ? oleDateText(d + dateOffset) : excelNumberText(d);
        }
        if (present && !cells.set(static_cast<quint32>(row), static_cast<quint32>(col), value)) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The worksheet holds more than %1 cells.").arg(SheetCells::MaxCells));
        }
    }
    // Checked after the loop, as a parse error merely ends it; the cells gathered so far are
    // dropped.
    if (x.hasError()) {
        return damaged(
            QStringLiteral("its sheet \"%1\" is not well-formed XML (%2)").arg(m_names.at(index), x.errorString()));
    }
    cells.finish();
    return cells;
}

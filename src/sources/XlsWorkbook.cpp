/*
 * Turns the cells of an .xls workbook, BIFF8 or BIFF5, into text. The constructor unpacks the
 * workbook stream and makes one pass over its globals, gathering what the cell records rely on:
 * the sheets, the shared strings, which XF entries are dates, the code page and the date system.
 * sheet() then walks one sheet's records and changes none of that, so sheets can be read in any
 * order. Numbers are read at offsets in a record's first part, while BIFF8 text goes through
 * PartReader, which follows it into CONTINUE records.
 */
#include "XlsWorkbook.h"

#include "CellText.h"
#include "CodePage.h"

#include <QByteArrayView>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace {

// Gives 0 outside the data. readGlobals() leans on this for records it does not measure first: an
// empty DATEMODE record reads as 0 and so does not turn on 1904 dates.
quint16 u16(QByteArrayView b, qint64 at)
{
    if (at < 0 || at + 2 > b.size()) {
        return 0;
    }
    return static_cast<quint16>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

quint32 u32(QByteArrayView b, qint64 at)
{
    return static_cast<quint32>(u16(b, at)) | (static_cast<quint32>(u16(b, at + 2)) << 16);
}

// Up to `n` bytes from `at`, clamped to the bytes there are.
QByteArrayView slice(QByteArrayView b, qint64 at, qint64 n)
{
    // Keeps the arguments of sliced() in range, which it requires. From 10 bytes, slice(b, 8, 5)
    // gives the last two, and a start at or past the end gives an empty view.
    if (at < 0 || at >= b.size() || n <= 0) {
        return {};
    }
    return b.sliced(at, std::min(n, b.size() - at));
}

double f64(QByteArrayView b, qint64 at)
{
    double d = 0;
    if (at >= 0 && at + 8 <= b.size()) {
        std::memcpy(&d, b.data() + at, sizeof d);
    }
    return d;
}

// The compound file (OLE2) holding the workbook: just enough of it to read one stream.
class Compound
{
public:
    explicit Compound(const QByteArray& file)
        : m_file(file)
    {
        if (file.size() < 512 || !file.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))) {
            return;
        }
        const int shift = u16(file, 0x1E);
        const int miniShift = u16(file, 0x20);
        if (shift < 7 || shift > 16 || miniShift < 4 || miniShift > shift) {
            return;
        }
        m_sector = 1u << shift;
        m_miniSector = 1u << miniShift;
        m_miniCutoff = u32(file, 0x38);
        // The sector allocation table, listed by the 109 header entries and the DIFAT chain. It
        // needs an entry for each sector of the file, no more: a crafted header that lists one
        // sector many times cannot make it grow beyond that.
        const size_t sectorsInFile = static_cast<size_t>(file.size() / m_sector) + 1;
        // One table sector holds m_sector / 4 entries. A 1 MiB file with 512-byte sectors gives
        // 2049 for sectorsInFile, and 2049 / 128 + 1 makes 17 table sectors.
        const size_t fatSectorsNeeded = sectorsInFile / (m_sector / 4) + 1;
        std::vector<quint32> fatSectors;
        for (int i = 0; i < 109; ++i) {
            const quint32 s = u32(file, 0x4C + 4 * i);
            if (s < 0xFFFFFFFA) {
                fatSectors.push_back(s);
            }
        }
        quint32 difat = u32(file, 0x44);
        std::set<quint32> seen;
        while (difat < 0xFFFFFFFA && fatSectors.size() < fatSectorsNeeded && seen.insert(difat).second) {
            const qint64 base = offset(difat);
            for (quint32 i = 0; i + 1 < m_sector / 4; ++i) {
                const quint32 s = u32(file, base + 4 * i);
                if (s < 0xFFFFFFFA) {
                    fatSectors.push_back(s);
                }
            }
            difat = u32(file, base + m_sector - 4);
        }
        for (quint32 s : fatSectors) {
            if (m_fat.size() >= sectorsInFile) {
                break;
            }
            const qint64 base = offset(s);
            if (base < 0 || base + m_sector > file.size()) {
                return;
            }
            for (quint32 i = 0; i < m_sector / 4; ++i) {
                m_fat.push_back(u32(file, base + 4 * i));
            }
        }
        m_directory = chain(u32(file, 0x30), m_fat, false, std::numeric_limits<qint64>::max());
        if (m_directory.size() < 128) {
            return;
        }
        const QByteArray miniFat = chain(u32(file, 0x3C), m_fat, false, std::numeric_limits<qint64>::max());
        for (qint64 i = 0; i + 4 <= miniFat.size(); i += 4) {
            m_miniFat.push_back(u32(miniFat, i));
        }
        // The root entry's stream holds the small streams.
        m_ministream = chain(u32(m_directory, 0x74), m_fat, false, u32(m_directory, 0x78));
        m_ok = true;
    }

    // The stream of the directory entry named `name`, empty when there is none.
    QByteArray stream(const QString& name) const
    {
        if (!m_ok) {
            return {};
        }
        for (qint64 at = 0; at + 128 <= m_directory.size(); at += 128) {
            const int length = u16(m_directory, at + 0x40);
            if (length < 2 || length > 64 || m_directory[at + 0x42] != 2) { // 2: a stream
                continue;
            }
            const QString entry
                = QString::fromUtf16(reinterpret_cast<const char16_t*>(m_directory.constData() + at), length / 2 - 1);
            if (entry.compare(name, Qt::CaseInsensitive) != 0) {
                continue;
            }
            const quint32 start = u32(m_directory, at + 0x74);
            const qint64 size = u32(m_directory, at + 0x78);
            return size < m_miniCutoff ? chain(start, m_miniFat, true, size) : chain(start, m_fat, false, size);
        }
        return {};
    }

private:
    qint64 offset(quint32 sector) const { return (static_cast<qint64>(sector) + 1) * m_sector; }

    // Follows a sector chain, stopping at its end, at a loop, or at `size` bytes.
    QByteArray chain(quint32 start, const std::vector<quint32>& table, bool mini, qint64 size) const
    {
        QByteArray out;
        // A sector number past the end of this list goes unmarked, but the test against the
        // table's size ends the loop in that same pass.
        std::vector<bool> seen(table.size() + 1);
        const quint32 unit = mini ? m_miniSector : m_sector;
        quint32 s = start;
        while (s < 0xFFFFFFFA && out.size() < size) {
            if (s < seen.size()) {
                if (seen[s]) {
                    break;
                }
                seen[s] = true;
            }
            const qint64 base = mini ? static_cast<qint64>(s) * unit : offset(s);
            // Small sectors are counted from the start of the root entry's stream, with no header
            // before them: small sector 3 of 64 bytes begins at byte 192.
            const QByteArray& from = mini ? m_ministream : m_file;
            if (base < 0 || base + unit > from.size()) {
                break;
            }
            out.append(from.constData() + base, unit);
            if (s >= table.size()) {
                break;
            }
            s = table[s];
        }
        if (out.size() > size) {
            out.truncate(size);
        }
        return out;
    }

    // A reference, so the file's bytes must outlive this object; the streams it hands out are
    // copies.
    const QByteArray& m_file;
    bool m_ok = false;
    quint32 m_sector = 512;
    quint32 m_miniSector = 64;
    quint32 m_miniCutoff = 4096;
    std::vector<quint32> m_fat;
    std::vector<quint32> m_miniFat;
    QByteArray m_directory;
    QByteArray m_ministream;
};

namespace Biff {
constexpr quint16 Formula = 0x0006;
constexpr quint16 Eof = 0x000A;
constexpr quint16 DateMode = 0x0022;
constexpr quint16 FilePass = 0x002F;
constexpr quint16 Continue = 0x003C;
constexpr quint16 CodePage = 0x0042;
constexpr quint16 BoundSheet = 0x0085;
constexpr quint16 MulRk = 0x00BD;
constexpr quint16 RString = 0x00D6;
constexpr quint16 Xf = 0x00E0;
constexpr quint16 Sst = 0x00FC;
constexpr quint16 LabelSst = 0x00FD;
constexpr quint16 Number = 0x0203;
constexpr quint16 Label = 0x0204;
constexpr quint16 BoolErr = 0x0205;
constexpr quint16 String = 0x0207;
constexpr quint16 Rk = 0x027E;
constexpr quint16 Format = 0x041E;
constexpr quint16 Bof = 0x0809;
} // namespace Biff

// One record of the workbook stream with the CONTINUE records that carry on its data.
struct Record
{
    quint16 type = 0;
    std::vector<QByteArrayView> parts; // the record's own data first
    qint64 next = 0; // where the record after the last CONTINUE begins

    // readRecord() pushes a first part even for a record without data, so front() has an element.
    QByteArrayView data() const { return parts.front(); }
};

// The caller makes sure that the four header bytes are there. Data is cut to what the stream
// holds, but the position moves by the stated length, so a record cut off by the end sets `next`
// past it and ends the caller's loop. A record at 100 with 20 bytes and one CONTINUE of 8 gives
// next = 136.
Record readRecord(const QByteArray& stream, qint64 at)
{
    Record r;
    r.type = u16(stream, at);
    const qint64 length = std::min<qint64>(u16(stream, at + 2), stream.size() - (at + 4));
    r.parts.push_back(slice(stream, at + 4, std::max<qint64>(0, length)));
    at += 4 + u16(stream, at + 2);
    while (at + 4 <= stream.size() && u16(stream, at) == Biff::Continue) {
        const qint64 n = std::min<qint64>(u16(stream, at + 2), stream.size() - (at + 4));
        r.parts.push_back(slice(stream, at + 4, std::max<qint64>(0, n)));
        at += 4 + u16(stream, at + 2);
    }
    r.next = at;
    return r;
}

// Reads across a record and its CONTINUE parts. Character data that runs on into the next part
// starts that part with a fresh option byte, as BIFF8 strings do.
class PartReader
{
public:
    // Keeps a reference to the record's parts, so the record must outlive the reader. `start` is
    // an offset into the first part.
    explicit PartReader(const Record& r, qint64 start = 0)
        : m_parts(r.parts)
        , m_at(start)
    {
    }

    bool atEnd()
    {
        settle();
        return m_part >= m_parts.size();
    }
    quint8 u8()
    {
        settle();
        if (m_part >= m_parts.size()) {
            m_short = true;
            return 0;
        }
        return static_cast<quint8>(m_parts[m_part][m_at++]);
    }
    quint16 u16v() { return static_cast<quint16>(u8() | (u8() << 8)); }
    quint32 u32v() { return static_cast<quint32>(u16v()) | (static_cast<quint32>(u16v()) << 16); }
    void skip(qint64 n)
    {
        // Crosses as many parts as needed and takes no option byte at their starts, since what is
        // skipped is not character data.
        while (n > 0 && !atEnd()) {
            const qint64 step = std::min<qint64>(n, m_parts[m_part].size() - m_at);
            m_at += step;
            n -= step;
        }
        if (n > 0) {
            m_short = true;
        }
    }
    bool isShort() const { return m_short; }

    // A BIFF8 string: `count` characters after the option byte (and its run and extension sizes).
    QString unicodeString(quint32 count)
    {
        const quint8 options = u8();
        // Both sizes stand before the characters although the data they measure comes after them,
        // so they must be read here for the skips at the end.
        const quint16 runs = (options & 0x08) ? u16v() : 0;
        const quint32 extension = (options & 0x04) ? u32v() : 0;
        bool wide = options & 0x01;
        QString text;
        text.reserve(static_cast<qsizetype>(std::min<quint32>(count, 8224)));
        for (quint32 i = 0; i < count; ++i) {
            // This step must come before atEnd() or a read, which would move to the next part on
            // their own and take its option byte for a character. With 10 characters, 4 of them in
            // the first part and a next part starting with 1, the other 6 are read as two bytes
            // each.
            if (m_part < m_parts.size() && m_at >= m_parts[m_part].size() && m_part + 1 < m_parts.size()) {
                ++m_part;
                m_at = 0;
                wide = u8() & 0x01; // the characters go on in a new part, with their own width
            }
            if (atEnd()) {
                m_short = true;
                break;
            }
            text += wide ? QChar(static_cast<char16_t>(u16v())) : QChar(static_cast<char16_t>(u8()));
        }
        // Each formatting run takes four bytes. In the shared string table the next string begins
        // right after these, so leaving them unread would garble the rest.
        skip(4LL * runs);
        skip(extension);
        return text;
    }

private:
    void settle()
    {
        while (m_part < m_parts.size() && m_at >= m_parts[m_part].size()) {
            ++m_part;
            m_at = 0;
        }
    }

    const std::vector<QByteArrayView>& m_parts;
    size_t m_part = 0;
    qint64 m_at;
    bool m_short = false;
};

// An RK number: a 30-bit integer or the high bits of a double, perhaps hundredths.
double rkValue(quint32 rk)
{
    // Bit 1 marks an integer and bit 0 a division by 100. For 49383 both are set: 49383 >> 2 is
    // 12345, and the result 123.45. The signed shift keeps negative integers negative. Without bit
    // 1, 0x3FF00000 becomes the top half of a double and gives 1.0.
    double d = 0;
    if (rk & 0x02) {
        d = static_cast<double>(static_cast<qint32>(rk) >> 2);
    } else {
        const quint64 bits = static_cast<quint64>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, sizeof d);
    }
    return (rk & 0x01) ? d / 100 : d;
}

} // namespace

XlsWorkbook::XlsWorkbook(const QByteArray& file)
{
    const Compound container(file);
    m_stream = container.stream(QStringLiteral("Workbook"));
    // BIFF5 files name the stream "Book". A file that holds both is read from "Workbook".
    if (m_stream.isEmpty()) {
        m_stream = container.stream(QStringLiteral("Book"));
    }
    readGlobals();
}

bool XlsWorkbook::isWorksheet(int index) const
{
    // sheet() relies on this as its bounds check too. The index counts sheets of all types, in the
    // order of their BOUNDSHEET records.
    return index >= 0 && static_cast<size_t>(index) < m_sheets.size() && m_sheets[static_cast<size_t>(index)].type == 0;
}

QString XlsWorkbook::decode8(QByteArrayView bytes) const
{
    // Applies the code page known at the time of the call: in BIFF5 globals, a name or format that
    // stands before the CODEPAGE record is decoded without it.
    return decodeCodePage(bytes, m_codePage);
}

void XlsWorkbook::readGlobals()
{
    if (m_stream.size() < 8 || u16(m_stream, 0) != Biff::Bof) {
        return;
    }
    const quint16 version = u16(m_stream, 4);
    if (version == 0x0600) {
        m_biff = 8;
    } else if (version == 0x0500) {
        m_biff = 5;
    } else {
        return;
    }
    // Collected first and matched after the loop, so FORMAT records may stand before or after the
    // XF records that use them.
    std::vector<quint16> xfFormats;
    std::map<int, QString> formats;
    qint64 at = 0;
    bool ended = false;
    while (at + 4 <= m_stream.size() && !ended) {
        const Record r = readRecord(m_stream, at);
        at = r.next;
        const QByteArrayView d = r.data();
        switch (r.type) {
        case Biff::Eof:
            ended = true;
            break;
        case Biff::FilePass:
            m_encrypted = true;
            break;
        case Biff::CodePage:
            if (m_biff == 5 && d.size() >= 2) {
                m_codePage = u16(d, 0); // BIFF8 text is Unicode whatever this says
            }
            break;
        case Biff::DateMode:
            m_1904 = u16(d, 0) == 1;
            break;
        case Biff::Format:
            if (d.size() >= 3) {
                if (m_biff == 8) {
                    PartReader p(r, 2);
                    const quint16 count = p.u16v();
                    formats[u16(d, 0)] = p.unicodeString(count);
                } else {
                    const int n = static_cast<unsigned char>(d[2]);
                    formats[u16(d, 0)] = decode8(slice(d, 3, std::min<qsizetype>(n, d.size() - 3)));
                }
            }
            break;
        case Biff::Xf:
            // An XF entry is known by its position here, and cell records hold that number in 16
            // bits, so entries beyond 65536 could never be referred to.
            if (xfFormats.size() < 65536) {
                xfFormats.push_back(u16(d, 2));
            }
            break;
        case Biff::Sst:
            if (m_biff == 8) {
                // Starts after two 32-bit counts, the second being the number of distinct strings.
                // The strings keep their order, since LABELSST cells refer to them by position.
                // The loop also ends with the data, so a count set too high does not keep it
                // running.
                PartReader p(r, 8);
                const quint32 unique = u32(d, 4);
                while (static_cast<quint32>(m_sharedStrings.size()) < unique && !p.atEnd()) {
                    const quint16 count = p.u16v();
                    m_sharedStrings << p.unicodeString(count);
                    if (p.isShort()) {
                        break;
                    }
                }
            }
            break;
        case Biff::BoundSheet:
            if (d.size() >= 7) {
                Sheet sheet;
                sheet.offset = u32(d, 0);
                sheet.type = static_cast<unsigned char>(d[5]);
                const int n = static_cast<unsigned char>(d[6]);
                if (m_biff == 8) {
                    PartReader p(r, 7);
                    m_sheetNames << p.unicodeString(static_cast<quint32>(n));
                } else {
                    m_sheetNames << decode8(slice(d, 7, std::min<qsizetype>(n, d.size() - 7)));
                }
                m_sheets.push_back(sheet);
            }
            break;
        default:
            break;
        }
    }
    m_dateXf.reserve(xfFormats.size());
    for (quint16 id : xfFormats) {
        const auto f = formats.find(id);
        // A format that the file defines is judged by its text, with -1 as its number; otherwise
        // the number is passed with an empty text. An XF with format 14 and no FORMAT record asks
        // about 14, one with a defined format 164 about that format's text.
        m_dateXf.push_back(isDateFormat(f == formats.end() ? id : -1, f == formats.end() ? QString() : f->second));
    }
    // Globals cut off before their EOF record leave the workbook invalid, even when sheets were
    // found.
    m_valid = ended && !m_sheets.empty();
}

// `which` controls typed-in text only: LABEL, RSTRING and LABELSST cells are left out unless it is
// Cells::All, while numbers, Booleans, errors and formula results come either way.
Result<SheetCells> XlsWorkbook::sheet(int index, Cells which) const
{
    if (!isWorksheet(index)) {
        return fail(ErrorNumber::NoSuchTable, QStringLiteral("The sheet is not a worksheet."));
    }
    const bool all = which == Cells::All;
    const double dateOffset = m_1904 ? Excel1904Offset : 0;
    const auto isDate = [&](quint16 xf) { return xf < m_dateXf.size() && m_dateXf[xf]; };
    const auto numberText
        = [&](quint16 xf, double d) { return isDate(xf) ? oleDateText(d + dateOffset) : excelNumberText(d); };
    const auto tooMany = [] {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("The worksheet holds more than %1 cells.").arg(SheetCells::MaxCells));
    };
    SheetCells cells;
    const auto put
        = [&](quint32 row, quint32 col, std::optional<QString> v) { return cells.set(row, col, std::move(v)); };
    qint64 at = m_sheets[static_cast<size_t>(index)].offset;
    if (at < 0 || at + 4 > m_stream.size() || u16(m_stream, at) != Biff::Bof) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The worksheet cannot be found in the workbook."));
    }
    std::optional<std::pair<quint32, quint32>> pendingString; // a formula whose text comes next
    // 1 inside the sheet itself, 2 inside an embedded chart. Only records at depth 1 are taken as
    // cells of the sheet, and the EOF that brings it to 0 ends the walk.
    int depth = 0;
    while (at >= 0 && at + 4 <= m_stream.size()) {
        const Record r = readRecord(m_stream, at);
        at = r.next;
        const QByteArrayView d = r.data();
        if (r.type == Biff::Bof) {
            ++depth; // the sheet's own, or an embedded chart's
            continue;
        }
        if (r.type == Biff::Eof) {
            if (--depth <= 0) {
                break;
            }
            continue;
        }
        if (depth != 1) {
            continue;
        }
        // Handled before the length test below because it has no row or column and may be shorter
        // than six bytes: a two-letter BIFF8 text in 8-bit form takes 2 + 1 + 2 = 5.
        if (r.type == Biff::String) {
            if (pendingString) {
                PartReader p(r, 0);
                QString text;
                if (m_biff == 8) {
                    const quint16 count = p.u16v();
                    text = p.unicodeString(count);
                } else {
                    const qint64 n = u16(d, 0);
                    text = decode8(slice(d, 2, std::min<qint64>(n, std::max<qint64>(0, d.size() - 2))));
                }
                if (!put(pendingString->first, pendingString->second, text)) {
                    return tooMany();
                }
                pendingString.reset();
            }
            continue;
        }
        if (d.size() < 6) {
            continue;
        }
        const quint32 row = u16(d, 0);
        const quint32 col = u16(d, 2);
        const quint16 xf = u16(d, 4);
        bool ok = true;
        switch (r.type) {
        case Biff::Number:
            if (d.size() >= 14) {
                ok = put(row, col, numberText(xf, f64(d, 6)));
            }
            break;
        case Biff::Rk:
            if (d.size() >= 10) {
                ok = put(row, col, numberText(xf, rkValue(u32(d, 6))));
            }
            break;
        // Three columns make 4 + 3 * 6 + 2 = 24 bytes: k takes 4, 10 and 16, and 22 fails the
        // test, which keeps the closing column number from being read as a pair.
        case Biff::MulRk: {
            // First column, then an (XF, RK) pair for each column, then the last column.
            for (qint64 k = 4, c = col; ok && k + 6 <= d.size() - 2; k += 6, ++c) {
                const quint16 cellXf = u16(d, k);
                ok = put(row, static_cast<quint32>(c), numberText(cellXf, rkValue(u32(d, k + 2))));
            }
            break;
        }
        case Biff::Label:
        case Biff::RString:
            if (all) {
                if (m_biff == 8) {
                    PartReader p(r, 6);
                    const quint16 count = p.u16v();
                    ok = put(row, col, p.unicodeString(count));
                } else {
                    const qint64 n = u16(d, 6);
                    ok = put(row, col, decode8(slice(d, 8, std::min<qint64>(n, std::max<qint64>(0, d.size() - 8)))));
                }
            }
            break;
        case Biff::LabelSst:
            if (all && d.size() >= 10) {
                const quint32 i = u32(d, 6);
                ok = put(row, col,
                         i < static_cast<quint32>(m_sharedStrings.size()) ? m_sharedStrings.at(i) : QString());
            }
            break;
        case Biff::BoolErr:
            if (d.size() >= 8) {
                // An error value (#N/A typed in) has no text, as a formula's error result has none.
                ok = put(row, col,
                         d[7] != 0 ? std::nullopt : std::optional<QString>(QString::number(d[6] != 0 ? 1 : 0)));
            }
            break;
        case Biff::Formula:
            // Dropped first, so a STRING record after this formula cannot fill an earlier
            // formula's cell.
            pendingString.reset();
            if (d.size() < 14) {
                break;
            }
            // The result's top two bytes are 0xFFFF when it is not a number; as a double that
            // would be a NaN, so finite results never clash with it.
            if (u16(d, 12) != 0xFFFF) {
                const double v = f64(d, 6);
                ok = put(row, col, std::isfinite(v) ? std::optional<QString>(numberText(xf, v)) : std::nullopt);
                break;
            }
            switch (static_cast<unsigned char>(d[6])) {
            case 0: // a string, in the STRING record that follows
                // Nothing is stored yet: without a STRING record the cell stays unset.
                pendingString = std::make_pair(row, col);
                break;
            case 1: // a Boolean
                ok = put(row, col, QString::number(d[8] != 0 ? 1 : 0));
                break;
            case 3: // an empty string
                ok = put(row, col, QString());
                break;
            default: // an error value
                ok = put(row, col, std::nullopt);
                break;
            }
            break;
        default:
            break;
        }
        // The cases report through `ok`; a refused cell ends the read with an error, and the cells
        // gathered so far are not returned.
        if (!ok) {
            return tooMany();
        }
    }
    // Reached at the sheet's EOF or at the end of the stream, so a sheet without its EOF still
    // returns the cells read.
    cells.finish();
    return cells;
}

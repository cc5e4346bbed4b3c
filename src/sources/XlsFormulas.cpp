/*
 * Takes the results that Excel saved with formula cells out of an .xls file held in memory; no
 * formula is evaluated. The constructor unpacks the workbook stream from its OLE2 container once
 * and notes where each sheet's records begin, and sheet() then walks one sheet's records on each
 * call. A read past the end of the data gives zero and a broken sector chain gives what was
 * collected so far, so damage tends to show as missing cells, not as an error.
 */
#include "XlsFormulas.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace {

// Little-endian, and 0 when either byte lies outside the data, so a caller cannot tell a missing
// value from a stored zero.
quint16 u16(const QByteArray& b, qint64 at)
{
    if (at < 0 || at + 2 > b.size()) {
        return 0;
    }
    return static_cast<quint16>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

quint32 u32(const QByteArray& b, qint64 at)
{
    return static_cast<quint32>(u16(b, at)) | (static_cast<quint32>(u16(b, at + 2)) << 16);
}

// The compound file (OLE2) holding the workbook: just enough of it to read one stream.
class Compound
{
public:
    // The order of the steps matters: offset() and chain() need the sector sizes, the directory
    // needs the allocation table, and the small streams need the directory's root entry. A return
    // before the end leaves m_ok false, and stream() then finds nothing.
    explicit Compound(const QByteArray& file)
        : m_file(file)
    {
        if (file.size() < 512 || !file.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))) {
            return;
        }
        // Sizes are stored as powers of two: 9 means 512-byte sectors and 6 means 64-byte small
        // ones.
        const int shift = u16(file, 0x1E);
        const int miniShift = u16(file, 0x20);
        if (shift < 7 || shift > 16 || miniShift < 4 || miniShift > shift) {
            return;
        }
        m_sector = 1u << shift;
        m_miniSector = 1u << miniShift;
        m_miniCutoff = u32(file, 0x38);
        // The sector allocation table, listed by the 109 header entries and the DIFAT chain.
        std::vector<quint32> fatSectors;
        for (int i = 0; i < 109; ++i) {
            const quint32 s = u32(file, 0x4C + 4 * i);
            if (s < 0xFFFFFFFA) {
                fatSectors.push_back(s);
            }
        }
        quint32 difat = u32(file, 0x44);
        std::set<quint32> seen;
        // `seen` ends a chain that loops back on itself. The last four bytes of a DIFAT sector
        // link to the next one, so a 512-byte sector lists 127 table sectors, not 128.
        while (difat < 0xFFFFFFFA && seen.insert(difat).second && seen.size() < 100000) {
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
            const qint64 base = offset(s);
            // An entry's position is its sector number, so skipping an unreadable table sector
            // would shift every entry after it; the whole container is given up instead.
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
        m_miniFat.clear();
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
            // The name's length counts bytes with the closing zero: "Workbook" is stored as 18,
            // and 18 / 2 - 1 gives 8 characters.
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
            // Small streams are cut from the root entry's stream and chained by their own table.
            // With a cutoff of 4096, a 4095-byte stream is read that way and a 4096-byte one from
            // whole sectors.
            return size < m_miniCutoff ? chain(start, m_miniFat, true, size) : chain(start, m_fat, false, size);
        }
        return {};
    }

private:
    // The header fills the place before sector 0: with 512-byte sectors, sector 0 begins at byte
    // 512 and sector 3 at 2048.
    qint64 offset(quint32 sector) const { return (static_cast<qint64>(sector) + 1) * m_sector; }

    // Follows a sector chain, stopping at its end, at a loop, or at `size` bytes.
    QByteArray chain(quint32 start, const std::vector<quint32>& table, bool mini, qint64 size) const
    {
        QByteArray out;
        std::set<quint32> seen;
        const quint32 unit = mini ? m_miniSector : m_sector;
        quint32 s = start;
        while (s < 0xFFFFFFFA && seen.insert(s).second && out.size() < size) {
            const qint64 base = mini ? static_cast<qint64>(s) * unit : offset(s);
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

} // namespace

QString excelNumberText(double d)
{
    // The size test comes before the cast and keeps the value within qint64. So 3.0 gives "3",
    // while 1e15 goes on to the general format below.
    if (std::isfinite(d) && std::fabs(d) < 1e15 && d == std::trunc(d)) {
        return QString::number(static_cast<qint64>(d));
    }
    // Fifteen significant digits, as Excel keeps them: 1.69 stays 1.69, not 1.6900000000000002.
    return QString::number(d, 'g', 15);
}

namespace {

// A BIFF8 string of a STRING record: character count, option flags, then 8-bit or UTF-16 text.
std::optional<QString> biffString(const QByteArray& data)
{
    if (data.size() < 3) {
        return std::nullopt;
    }
    const int count = u16(data, 0);
    const bool wide = (static_cast<unsigned char>(data[2]) & 0x01) != 0;
    if (wide) {
        // Clamped to the bytes present and rounded down to whole UTF-16 units: a count of 5 with
        // only 9 bytes left gives 8 bytes, four characters.
        const qint64 bytes = std::min<qint64>(2LL * count, data.size() - 3) & ~1LL;
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData() + 3), bytes / 2);
    }
    return QString::fromLatin1(data.constData() + 3, std::min<qint64>(count, data.size() - 3));
}

} // namespace

XlsFormulas::XlsFormulas(const QByteArray& file)
{
    const Compound container(file);
    m_workbook = container.stream(QStringLiteral("Workbook"));
    // The globals: BOF (BIFF8 only), then a BOUNDSHEET record for every sheet.
    if (m_workbook.size() < 8 || u16(m_workbook, 0) != 0x0809 || u16(m_workbook, 4) != 0x0600) {
        m_workbook.clear();
        return;
    }
    qint64 at = 0;
    while (at + 4 <= m_workbook.size()) {
        const quint16 type = u16(m_workbook, at);
        const quint16 length = u16(m_workbook, at + 2);
        if (type == 0x0085 && length >= 6) {
            // Offsets are kept in record order, whatever the kind of sheet, and the index given to
            // sheet() counts in that order.
            m_sheetOffsets.push_back(u32(m_workbook, at + 4));
        } else if (type == 0x000A) {
            break; // the end of the globals
        }
        at += 4 + length;
    }
}

XlsFormulas::Cells XlsFormulas::sheet(int index) const
{
    Cells cells;
    if (index < 0 || static_cast<size_t>(index) >= m_sheetOffsets.size()) {
        return cells;
    }
    qint64 at = m_sheetOffsets[static_cast<size_t>(index)];
    std::optional<std::pair<quint32, quint32>> pendingString;
    // Goes to 1 at the sheet's own BOF and to 2 inside an embedded chart, whose records are passed
    // over; the EOF that brings it back to 0 ends the sheet.
    int depth = 0;
    while (at >= 0 && at + 4 <= m_workbook.size()) {
        const quint16 type = u16(m_workbook, at);
        const quint16 length = u16(m_workbook, at + 2);
        const QByteArray data = m_workbook.mid(at + 4, length);
        at += 4 + length;
        if (type == 0x0809) {
            ++depth; // BOF (the sheet's own, or an embedded chart's)
        } else if (type == 0x000A) {
            if (--depth <= 0) {
                break;
            }
        } else if (depth == 1 && type == 0x0006 && data.size() >= 14) {
            const std::pair<quint32, quint32> cell {u16(data, 0), u16(data, 2)};
            // A text still awaited by an earlier formula is given up, so that a later STRING
            // record cannot land in the wrong cell.
            pendingString.reset();
            // 0xFFFF in the top two bytes marks a result that is not a number. As a double those
            // bits would be a NaN, so no finite result is mistaken for one.
            if (u16(data, 12) != 0xFFFF) {
                double d = 0;
                std::memcpy(&d, data.constData() + 6, sizeof d);
                cells[cell] = std::isfinite(d) ? std::optional<QString>(excelNumberText(d)) : std::nullopt;
            } else {
                switch (static_cast<unsigned char>(data[6])) {
                case 0: // a string, in the STRING record that follows
                    pendingString = cell;
                    break;
                case 1: // a Boolean, as FreeXL gives Booleans
                    cells[cell] = QString::number(static_cast<unsigned char>(data[8]) != 0 ? 1 : 0);
                    break;
                case 3: // an empty string
                    cells[cell] = QString();
                    break;
                default: // an error value
                    cells[cell] = std::nullopt;
                    break;
                }
            }
        } else if (depth == 1 && type == 0x0207 && pendingString) {
            cells[*pendingString] = biffString(data);
            pendingString.reset();
        }
    }
    return cells;
}

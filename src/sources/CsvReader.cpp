#include "CsvReader.h"

#include "CodePage.h"

#include <QIODevice>
#include <QStringDecoder>

#include <csv.h>

namespace {
constexpr qint64 ChunkSize = 64 * 1024;

// Windows-1252 for 0x80-0x9F; the five unassigned bytes keep their C1 code points, as Windows does.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Values are kept exactly: no blank around an unquoted field is trimmed.
int noBlank(unsigned char)
{
    return 0;
}
} // namespace

QString decodeFileText(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n && p[i] < 0x80) {
        ++i;
    }
    if (i == n) {
        return QString::fromLatin1(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    text.resize(n);
    for (qsizetype k = 0; k < n; ++k) {
        const unsigned char c = p[k];
        text[k] = (c >= 0x80 && c < 0xA0) ? QChar(Cp1252High[c - 0x80]) : QChar(static_cast<char16_t>(c));
    }
    return text;
}

CsvReader::CsvReader(QIODevice* device, TextFormat format)
    : m_device(device)
    , m_format(format)
    , m_parser(std::make_unique<csv_parser>())
{
    // Not CSV_STRICT: a quote inside an unquoted field stays in the value.
    csv_init(m_parser.get(), CSV_EMPTY_IS_NULL);
    csv_set_space_func(m_parser.get(), noBlank);
    csv_set_delim(m_parser.get(), static_cast<unsigned char>(format.delimiter));
    m_buffer.resize(ChunkSize);
}

CsvReader::~CsvReader()
{
    csv_free(m_parser.get());
}

QByteArrayView CsvReader::raw(int i) const
{
    const Record& r = current();
    const Field& f = r.fields[static_cast<size_t>(i)];
    return QByteArrayView(r.bytes.data() + f.offset, static_cast<qsizetype>(f.size));
}

std::optional<QString> CsvReader::text(int i) const
{
    if (i < 0 || i >= fieldCount() || isNull(i)) {
        return std::nullopt;
    }
    if (m_format.codePage == 0) {
        return decodeFileText(raw(i));
    }
    return decodeCodePage(raw(i), m_format.codePage);
}

void CsvReader::onField(void* data, size_t size, void* self)
{
    auto* r = static_cast<CsvReader*>(self);
    Record& rec = r->building();
    rec.fields.push_back(Field {static_cast<quint32>(rec.bytes.size()), static_cast<quint32>(size), data == nullptr});
    if (data) {
        // Most fields are short: a plain loop beats a library copy call for them.
        const auto* from = static_cast<const char*>(data);
        if (size <= 32) {
            const size_t at = rec.bytes.size();
            rec.bytes.resize(at + size);
            char* to = rec.bytes.data() + at;
            for (size_t i = 0; i < size; ++i) {
                to[i] = from[i];
            }
        } else {
            rec.bytes.append(from, size);
        }
    }
}

void CsvReader::onRecord(int, void* self)
{
    auto* r = static_cast<CsvReader*>(self);
    if (r->m_slots.size() <= ++r->m_count) {
        r->m_slots.emplace_back();
    } else {
        r->m_slots[r->m_count].clear();
    }
}

void CsvReader::onCountedRecord(int, void* self)
{
    ++static_cast<CsvReader*>(self)->m_counted;
}

void CsvReader::unclosedQuote()
{
    // Find where the quoted field that never closes begins: walk the file as the parser does (a
    // field begins at the start, after a delimiter or after a line end; a quote there opens it;
    // a quote followed by a delimiter, a line end or the end closes it; two quotes are one).
    qint64 line = 1;
    qint64 openedAt = 1;
    if (m_device->seek(0)) {
        const char delimiter = m_format.delimiter;
        bool fieldStart = true;
        bool quoted = false;
        bool quoteSeen = false; // inside a quoted field, the last byte was a quote
        bool afterCr = false;
        QByteArray chunk;
        bool first = true;
        while (!(chunk = m_device->read(ChunkSize)).isEmpty()) {
            if (first && chunk.startsWith("\xEF\xBB\xBF")) {
                chunk.remove(0, 3); // the byte-order mark is not the first field's text
            }
            first = false;
            for (char c : chunk) {
                const bool lineEnd = c == '\n' || c == '\r';
                if (c == '\n' && !afterCr) {
                    ++line;
                } else if (c == '\r') {
                    ++line;
                }
                afterCr = c == '\r';
                if (quoted) {
                    if (quoteSeen && (c == delimiter || lineEnd)) {
                        quoted = false;
                        fieldStart = true;
                    }
                    quoteSeen = c == '"' && !quoteSeen;
                    continue;
                }
                if (fieldStart && c == '"') {
                    quoted = true;
                    quoteSeen = false;
                    openedAt = line;
                }
                fieldStart = c == delimiter || lineEnd;
            }
        }
    }
    stop(QStringLiteral("The text file cannot be read: the quoted field that begins at line %1 is never closed "
                        "(a quote that opens a field must close it, followed by the delimiter or the line's end).")
             .arg(openedAt));
}

void CsvReader::stop(const QString& description)
{
    m_finished = true;
    m_error = Failure {ErrorNumber::CannotOpen, description};
}

bool CsvReader::parseMore(bool countOnly)
{
    if (m_finished) {
        return false;
    }
    auto fieldCb = countOnly ? nullptr : &CsvReader::onField;
    auto recordCb = countOnly ? &CsvReader::onCountedRecord : &CsvReader::onRecord;
    qint64 n = m_device->read(m_buffer.data(), ChunkSize);
    if (n < 0) {
        stop(QStringLiteral("The text file cannot be read: %1").arg(m_device->errorString()));
        return false;
    }
    const char* data = m_buffer.constData();
    qint64 skip = 0;
    if (!m_started) {
        m_started = true;
        // A short first read cannot hide a byte-order mark: files are read in whole chunks.
        if (n >= 3 && data[0] == '\xEF' && data[1] == '\xBB' && data[2] == '\xBF') {
            skip = 3;
        } else if (n >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') || (data[0] == '\xFE' && data[1] == '\xFF'))) {
            stop(QStringLiteral("The text file is UTF-16 (\"Unicode\") text; save it as UTF-8 or ANSI text."));
            return false;
        }
    }
    if (n == 0) {
        m_finished = true;
        // libcsv reports a quoted field still open at the end only in its strict mode; a stray
        // quote can no longer come, so the strict mode is on for the end alone.
        csv_set_opts(m_parser.get(), CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL);
        if (csv_fini(m_parser.get(), fieldCb, recordCb, this) != 0) {
            unclosedQuote();
        }
        return false;
    }
    const size_t len = static_cast<size_t>(n - skip);
    const size_t used = csv_parse(m_parser.get(), data + skip, len, fieldCb, recordCb, this);
    if (used != len) {
        // The records before the fault are still handed out; the fault comes after them.
        stop(QStringLiteral("The text file cannot be read: %1")
                 .arg(QString::fromLatin1(csv_strerror(csv_error(m_parser.get())))));
        return false;
    }
    m_offset += n;
    if (static_cast<qsizetype>(csv_get_buffer_size(m_parser.get())) > MaxRecordBytes
        || static_cast<qsizetype>(building().bytes.size()) > MaxRecordBytes) {
        stop(QStringLiteral("The text file holds a record longer than %1 MB: it is not comma-separated text, or a "
                            "quoted field is never closed.")
                 .arg(MaxRecordBytes / (1024 * 1024)));
        return false;
    }
    return true;
}

Result<bool> CsvReader::next()
{
    while (m_head == m_count) {
        // All handed out: the record being built moves to the first slot, and the next chunk fills
        // the slots after it.
        if (m_count > 0) {
            std::swap(m_slots[0], m_slots[m_count]);
            m_head = m_count = 0;
        }
        m_current = -1;
        if (!parseMore(false) && m_head == m_count) {
            if (m_error) {
                return tl::unexpected(*m_error);
            }
            return false;
        }
    }
    m_current = static_cast<qsizetype>(m_head++);
    return true;
}

Result<qint64> CsvReader::countRemaining()
{
    m_counted = static_cast<qint64>(m_count - m_head);
    m_head = m_count;
    m_current = -1;
    // A record begun by earlier parsing ends in the counting pass.
    while (parseMore(true)) { }
    if (m_error) {
        return tl::unexpected(*m_error);
    }
    return m_counted;
}

/*
 * Holds an INI file as a plain list of lines and searches it afresh at each lookup, so an edit is
 * seen by the next one. fromBytes() decodes and splits the text, findSection() gives a range of
 * line indexes, and findKey() searches inside that range; rawValue() and setValue() are built on
 * these two. A range holds only until a line is inserted. Values stay raw in the document: quotes,
 * outer blanks and excess length are removed by the free functions at the end.
 */
#include "IniDocument.h"

#include <QStringDecoder>

namespace {
// The longest value the readers return: Windows profile readers fetch into 255 characters.
constexpr int MaxValueCharacters = 254;

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The result is a view into the caller's text and must not outlive it. Text of nothing but blanks
// gives an empty view, as the second loop stops at b.
QStringView trimBlanks(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s.at(b))) {
        ++b;
    }
    while (e > b && isBlank(s.at(e - 1))) {
        --e;
    }
    return s.mid(b, e - b);
}

// The name of a "[name]" line, or nothing for any other line.
std::optional<QStringView> sectionName(QStringView line)
{
    const QStringView t = trimBlanks(line);
    if (!t.startsWith(QLatin1Char('['))) {
        return std::nullopt;
    }
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    // "[ SMTP ]" gives "SMTP", and text after the bracket is ignored. Without a closing bracket
    // the rest of the line is the name.
    return trimBlanks(close < 0 ? t.mid(1) : t.mid(1, close - 1));
}

// The key of a "key=value" line; comment lines and lines without "=" have none.
std::optional<QStringView> keyName(QStringView line, qsizetype* equals)
{
    const QStringView t = trimBlanks(line);
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('['))) {
        return std::nullopt;
    }
    // Searched in the untrimmed line, because findKey() cuts the raw value from that same line: in
    // "  Port = 25" the index is 7 and the value is " 25".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) {
        return std::nullopt;
    }
    if (equals) {
        *equals = eq;
    }
    return trimBlanks(line.left(eq));
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString singleLine(const QString& value)
{
    if (!value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'))) {
        return value;
    }
    QString out = value;
    // The pair goes first, so that a CR LF becomes one blank and not two.
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

// The first `max` characters (code points: a surrogate pair counts once and is never split).
QString leftCharacters(const QString& s, int max)
{
    int count = 0;
    qsizetype i = 0;
    while (i < s.size()) {
        if (count == max) {
            return s.left(i);
        }
        // An unpaired surrogate counts as one character. With max 1, a pair followed by "a" moves
        // i to 2, and the pair is returned whole.
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
        ++count;
    }
    return s;
}
} // namespace

QString fromWindows1252(const QByteArray& bytes)
{
    // 0x80-0x9F differ from Latin-1; the five unassigned bytes keep their C1 code points.
    static const char16_t high[32]
        = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
           0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
           0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        // Byte 0x80 takes high[0], U+20AC; byte 0xE9 lies outside the table's range and becomes
        // U+00E9.
        out[i] = (b >= 0x80 && b <= 0x9F) ? QChar(high[b - 0x80]) : QChar(char16_t(b));
    }
    return out;
}

QString decodeFileText(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    // Stateless makes a sequence cut off at the end of the bytes an error instead of a wait for
    // more input. Decoding happens when the result is turned into a QString, so hasError() means
    // something only after that. One invalid sequence sends the whole text to Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? fromWindows1252(bytes) : text;
}

IniDocument IniDocument::fromBytes(const QByteArray& bytes)
{
    const QString text = decodeFileText(bytes);

    IniDocument doc;
    if (text.isEmpty()) {
        return doc;
    }
    doc.m_lines = text.split(QLatin1Char('\n'));
    // "a" and a line end split into "a" and an empty string; kept, that string would add an empty
    // line at each save.
    if (doc.m_lines.last().isEmpty()) {
        doc.m_lines.removeLast(); // the file's last line end
    }
    for (QString& line : doc.m_lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    return doc;
}

QByteArray IniDocument::toBytes() const
{
    QByteArray out;
    for (const QString& line : m_lines) {
        out += line.toUtf8();
        out += "\r\n";
    }
    return out;
}

std::optional<IniDocument::SectionRange> IniDocument::findSection(const QString& section) const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionName(m_lines.at(i));
        if (name && sameName(*name, section)) {
            // The end is the next header or the end of the file: for "[A]", "x=1", "[B]" the range
            // of A is 0 to 2.
            SectionRange r {i, i + 1};
            while (r.end < m_lines.size() && !sectionName(m_lines.at(r.end))) {
                ++r.end;
            }
            return r;
        }
    }
    return std::nullopt;
}

int IniDocument::findKey(const SectionRange& range, const QString& key, QString* value) const
{
    for (int i = range.header + 1; i < range.end; ++i) {
        qsizetype eq = -1;
        const auto name = keyName(m_lines.at(i), &eq);
        if (name && sameName(*name, key)) {
            if (value) {
                *value = m_lines.at(i).mid(eq + 1);
            }
            return i;
        }
    }
    return -1;
}

std::optional<QString> IniDocument::rawValue(const QString& section, const QString& key) const
{
    const auto range = findSection(section);
    if (!range) {
        return std::nullopt;
    }
    // A key with nothing after its "=" gives an empty string, which callers can tell from a
    // missing key.
    QString value;
    if (findKey(*range, key, &value) < 0) {
        return std::nullopt;
    }
    return value;
}

void IniDocument::setValue(const QString& section, const QString& key, const QString& value)
{
    const auto range = findSection(section);
    if (!range) {
        m_lines << QLatin1Char('[') + section + QLatin1Char(']');
        m_lines << key + QLatin1Char('=') + singleLine(value);
        return;
    }
    const int at = findKey(*range, key);
    if (at >= 0) {
        // The key keeps its line and its spelling; only the value changes.
        const QString& line = m_lines.at(at);
        // findKey() matched this line, so it has a name. The name comes trimmed: "  Port = 25" set
        // to "26" becomes "Port=26".
        const QStringView name = *keyName(line, nullptr);
        m_lines[at] = name.toString() + QLatin1Char('=') + singleLine(value);
        return;
    }
    // After the section's last non-blank line, so blank lines that part sections stay in place.
    int insertAt = range->end;
    // With the header at 0, a key at 1 and blank lines at 2 and 3, the new key goes in at 2. The
    // bound keeps it below the header when the section holds only blank lines.
    while (insertAt > range->header + 1 && trimBlanks(m_lines.at(insertAt - 1)).isEmpty()) {
        --insertAt;
    }
    m_lines.insert(insertAt, key + QLatin1Char('=') + singleLine(value));
}

QString unquoteProfileValue(const QString& raw)
{
    QStringView v = trimBlanks(raw);
    // The size check keeps a lone quote from counting as both ends of a pair. Blanks inside the
    // quotes survive, as trimming came before.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front()) {
        v = v.mid(1, v.size() - 2);
    }
    return v.toString();
}

QString cookProfileValue(const QString& raw)
{
    // The cut comes first, so outer blanks and quotes count towards the limit.
    return unquoteProfileValue(leftCharacters(raw, MaxValueCharacters));
}

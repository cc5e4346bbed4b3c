/*
 * Turns lists of values into CSV lines on a text stream, with field() settling the quoting and
 * writeRecord() adding separators and line ends.
 */
#include "CsvWriter.h"

#include <algorithm>

QString CsvWriter::field(const std::optional<QString>& value)
{
    if (!value) {
        return QString();
    }
    const QString& v = *value;
    const bool quoted
        = v.isEmpty() || std::any_of(v.begin(), v.end(), [](QChar c) {
              return c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
          });
    if (!quoted) {
        return v;
    }
    // Inner quotes are doubled before the outer pair goes on: a"b becomes "a""b".
    QString out = v;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

void CsvWriter::writeRecord(const std::vector<std::optional<QString>>& fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            m_out << ',';
        }
        m_out << field(fields[i]);
    }
    m_out << "\r\n";
}

void CsvWriter::writeRecord(const QStringList& fields)
{
    // Each string becomes a filled optional, so an empty one is written as "", not as a Null.
    std::vector<std::optional<QString>> values(fields.begin(), fields.end());
    writeRecord(values);
}

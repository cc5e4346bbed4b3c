/*
 * Builds CSV text in memory, one record per call, quoting only the fields that need it.
 */
#include "CsvWriter.h"

void CsvWriter::addRecord(const QStringList& fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            m_text += QLatin1Char(',');
        }
        m_text += field(fields.at(i));
    }
    m_text += QLatin1String("\r\n");
}

QString CsvWriter::field(const QString& value)
{
    // The first special character settles it: the whole value is quoted, so a"b becomes "a""b".
    for (const QChar c : value) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            QString quoted = value;
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            return QLatin1Char('"') + quoted + QLatin1Char('"');
        }
    }
    return value;
}

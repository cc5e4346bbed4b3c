#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>
#include <vector>

// Writes comma-separated records as RFC 4180 has them: fields separated by commas, every record
// ended by CR LF, a field holding a comma, a quote, a CR or an LF in quotes with its quotes
// doubled. A Null is an empty field without quotes and an empty text a pair of quotes (""), so a
// reader can tell the two apart.
class CsvWriter
{
public:
    explicit CsvWriter(QTextStream& out)
        : m_out(out)
    {
    }

    void writeRecord(const std::vector<std::optional<QString>>& fields);
    void writeRecord(const QStringList& fields);

    // One field as it stands in a record.
    static QString field(const std::optional<QString>& value);

private:
    QTextStream& m_out;
};

#pragma once

#include <QString>
#include <QStringList>

// Comma-separated values as RFC 4180 writes them: fields joined by commas, each record ending in
// CR LF; a field holding a comma, a double quote, a CR or an LF is put in double quotes, its
// double quotes doubled, so every value reads back exactly, line breaks included.
class CsvWriter
{
public:
    void addRecord(const QStringList& fields);
    const QString& text() const { return m_text; }

    static QString field(const QString& value);

private:
    QString m_text;
};

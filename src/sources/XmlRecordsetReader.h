#pragma once

#include "RecordSource.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <optional>
#include <vector>

class QIODevice;

// Reads a recordset saved in ADO's XML persistence format, streaming: the columns come from the
// schema's AttributeType elements (shown by their rs:name where there is one), the records from
// the z:row elements of rs:data. Rows inside rs:insert are records, rows inside rs:delete are not,
// and rs:update gives the original row with the new values over it. An attribute a row leaves out
// is Null. No DTD or external entity is ever read: a file that declares one is refused.
class XmlRecordsetReader
{
public:
    explicit XmlRecordsetReader(QIODevice* device);

    // Reads up to the end of the schema.
    Result<void> readSchema(const CancelToken& cancel = {});
    const QStringList& columns() const { return m_columns; }

    // Moves to the next record; false after the last one.
    Result<bool> next();
    // Counts the records from here to the end of the file, checking all of it.
    Result<qint64> countRemaining();

    std::optional<QString> value(int column) const { return m_values[static_cast<size_t>(column)]; }

private:
    enum class Row { None, Record, End };
    Result<Row> nextRow(bool keepValues);
    Result<void> readRowElement(bool keepValues, std::vector<std::optional<QString>>& into);
    Result<void> readUpdate(bool keepValues);
    tl::unexpected<Failure> malformed();
    tl::unexpected<Failure> notRecordset(const QString& why);
    bool readToken();

    QXmlStreamReader m_xml;
    QString m_rowName = QStringLiteral("row");
    QStringList m_columns;
    QHash<QString, int> m_attributeColumn; // XML attribute name -> column
    std::vector<std::optional<QString>> m_values;
    std::vector<std::optional<QString>> m_scratch;
    int m_insertDepth = 0;
    bool m_inData = false;
    bool m_dataDone = false;
};

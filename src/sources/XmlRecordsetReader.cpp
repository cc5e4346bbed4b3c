/*
 * Streams the records of an ADO XML recordset, holding one row at a time in m_values, by column.
 * readSchema() has to run first: it collects the columns, maps row attributes to them, sizes
 * m_values and leaves the reader at the end of the schema. next() and countRemaining() then both
 * advance through nextRow(). They share one forward-only XML reader, so rows that were counted
 * cannot be read afterwards.
 */
#include "XmlRecordsetReader.h"

#include "SourceBackend.h"

#include <QIODevice>

namespace {
// Elements are matched by these namespace URIs, not by prefix, so a file may use prefixes other
// than s, rs and z.
const QString SchemaNs = QStringLiteral("uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
const QString RowsetNs = QStringLiteral("urn:schemas-microsoft-com:rowset");
const QString RowNs = QStringLiteral("#RowsetSchema");

struct AttributeType
{
    QString name; // the attribute's name in the rows
    QString shown; // the column name (rs:name where given)
};

// For name="c0" rs:name="Order No" the rows carry the attribute c0 while the column is shown as
// "Order No". XML names cannot hold spaces, hence the two names.
AttributeType attributeType(const QXmlStreamAttributes& attrs)
{
    AttributeType t;
    t.name = attrs.value(QString(), QStringLiteral("name")).toString();
    const QString alias = attrs.value(RowsetNs, QStringLiteral("name")).toString();
    t.shown = alias.isEmpty() ? t.name : alias;
    return t;
}
} // namespace

XmlRecordsetReader::XmlRecordsetReader(QIODevice* device)
    : m_xml(device)
{
    m_xml.setNamespaceProcessing(true);
}

tl::unexpected<Failure> XmlRecordsetReader::malformed()
{
    return fail(ErrorNumber::CannotOpen,
                QStringLiteral("The XML file is not well-formed at line %1, column %2: %3")
                    .arg(m_xml.lineNumber())
                    .arg(m_xml.columnNumber())
                    .arg(m_xml.errorString()));
}

tl::unexpected<Failure> XmlRecordsetReader::notRecordset(const QString& why)
{
    return fail(ErrorNumber::CannotOpen,
                QStringLiteral("The XML file is not a recordset saved in the ADO XML format (line %1, column %2): %3")
                    .arg(m_xml.lineNumber())
                    .arg(m_xml.columnNumber())
                    .arg(why));
}

// Reads one token; false at the end of the document or on an error (see hasError()). A document
// type declaration stops the reading: recordset files never have one, and it could name entities.
bool XmlRecordsetReader::readToken()
{
    if (m_xml.atEnd()) {
        return false;
    }
    m_xml.readNext();
    if (m_xml.tokenType() == QXmlStreamReader::DTD) {
        // Raising the error on the reader makes hasError() true, so callers report this like any
        // other malformed document.
        m_xml.raiseError(QStringLiteral("a document type declaration is not allowed in a recordset file"));
        return false;
    }
    return !m_xml.hasError() && m_xml.tokenType() != QXmlStreamReader::Invalid;
}

Result<void> XmlRecordsetReader::readSchema(const CancelToken& cancel)
{
    // The root element, then s:Schema as its first child element.
    bool rootSeen = false;
    // Text and comments before the schema are passed over. The break leaves the reader on the
    // opening s:Schema tag.
    while (readToken()) {
        if (m_xml.isStartElement()) {
            if (!rootSeen) {
                rootSeen = true;
                continue;
            }
            if (m_xml.namespaceUri() == SchemaNs && m_xml.name() == QLatin1String("Schema")) {
                break;
            }
            return notRecordset(QStringLiteral("the first element inside the root is not the schema"));
        }
    }
    // readToken() gives false both at the end and on an error, so the error is tested first;
    // otherwise a broken file would be reported as lacking a schema.
    if (m_xml.hasError()) {
        return malformed();
    }
    if (!m_xml.isStartElement()) {
        return notRecordset(QStringLiteral("the file holds no schema"));
    }

    // Schema-level attribute types may be referenced from the row type by <s:attribute type=…/>.
    QHash<QString, AttributeType> shared;
    bool rowTypeSeen = false;
    // The row's ElementType stands at depth 1 and its attributes at depth 2. Each end tag is
    // handled before the depth goes down, so an end tag met at depth 0 closes s:Schema itself.
    int depth = 0; // inside s:Schema
    int rowTypeDepth = -1;
    int guard = 0;
    while (readToken()) {
        // Testing for cancellation once in 1024 tokens keeps its cost small.
        if (++guard % 1024 == 0 && isCancelled(cancel)) {
            return cancelled();
        }
        if (m_xml.isStartElement()) {
            ++depth;
            const bool inSchemaNs = m_xml.namespaceUri() == SchemaNs;
            const auto attrs = m_xml.attributes();
            if (inSchemaNs && m_xml.name() == QLatin1String("ElementType") && depth == 1 && !rowTypeSeen) {
                // The first top-level ElementType describes the row; later ones are ignored.
                // Without a name, m_rowName keeps the value it had.
                rowTypeSeen = true;
                rowTypeDepth = depth;
                const QString name = attrs.value(QString(), QStringLiteral("name")).toString();
                if (!name.isEmpty()) {
                    m_rowName = name;
                }
            } else if (inSchemaNs && m_xml.name() == QLatin1String("AttributeType")) {
                const AttributeType t = attributeType(attrs);
                if (depth == 1) {
                    shared.insert(t.name, t);
                } else if (depth == rowTypeDepth + 1 && rowTypeDepth > 0) {
                    // The index is taken before the column is appended, so it is the position the
                    // column is about to get.
                    m_attributeColumn.insert(t.name, static_cast<int>(m_columns.size()));
                    m_columns << t.shown;
                }
            } else if (inSchemaNs && m_xml.name() == QLatin1String("attribute") && depth == rowTypeDepth + 1
                       && rowTypeDepth > 0) {
                const QString type = attrs.value(QString(), QStringLiteral("type")).toString();
                // The lookup happens while streaming, so it finds only shared types declared
                // earlier. An unknown type name serves as both attribute name and column name.
                const AttributeType t = shared.value(type, AttributeType {type, type});
                m_attributeColumn.insert(t.name, static_cast<int>(m_columns.size()));
                m_columns << t.shown;
            }
        } else if (m_xml.isEndElement()) {
            if (depth == rowTypeDepth) {
                // Past the end of the row type, deeper declarations no longer add columns.
                rowTypeDepth = -1;
            }
            if (depth == 0) {
                break; // </s:Schema>
            }
            --depth;
        }
    }
    if (m_xml.hasError()) {
        return malformed();
    }
    // A loop that ended other than by the break is not on an end tag: the document ran out inside
    // the schema.
    if (!m_xml.isEndElement()) {
        return notRecordset(QStringLiteral("the schema is not complete"));
    }
    if (!rowTypeSeen) {
        return notRecordset(QStringLiteral("the schema defines no row"));
    }
    // One empty slot per column; the row methods index it with the positions from
    // m_attributeColumn and do not resize it.
    m_values.assign(static_cast<size_t>(m_columns.size()), std::nullopt);
    return {};
}

Result<void> XmlRecordsetReader::readRowElement(bool keepValues, std::vector<std::optional<QString>>& into)
{
    // Expects the reader on the row's start tag and leaves it on the matching end tag, whether or
    // not values are kept. Columns without an attribute stay as the caller left them in `into`.
    if (keepValues) {
        for (const QXmlStreamAttribute& a : m_xml.attributes()) {
            // Column values are attributes without a namespace; qualified ones are not data of a
            // column.
            if (!a.namespaceUri().isEmpty()) {
                continue;
            }
            auto it = m_attributeColumn.constFind(a.name().toString());
            if (it != m_attributeColumn.constEnd()) {
                into[static_cast<size_t>(*it)] = a.value().toString();
            }
        }
    }
    // Child rows of a shaped recordset are not records of this one.
    m_xml.skipCurrentElement();
    if (m_xml.hasError()) {
        return malformed();
    }
    return {};
}

// <rs:update><rs:original><z:row …/></rs:original><z:row changed…/></rs:update>
Result<void> XmlRecordsetReader::readUpdate(bool keepValues)
{
    std::vector<std::optional<QString>> changed(m_values.size());
    std::vector<bool> given(m_values.size(), false);
    if (keepValues) {
        m_values.assign(m_values.size(), std::nullopt);
    }
    while (readToken()) {
        // Each child below is consumed up to its own end tag, so an end tag seen here belongs to
        // the update.
        if (m_xml.isEndElement()) {
            break; // </rs:update>
        }
        if (!m_xml.isStartElement()) {
            continue;
        }
        if (m_xml.namespaceUri() == RowsetNs && m_xml.name() == QLatin1String("original")) {
            while (readToken()) {
                if (m_xml.isEndElement()) {
                    break;
                }
                if (m_xml.isStartElement()) {
                    if (m_xml.namespaceUri() == RowNs && m_xml.name() == m_rowName) {
                        auto r = readRowElement(keepValues, m_values);
                        if (!r) {
                            return r;
                        }
                    } else {
                        m_xml.skipCurrentElement();
                    }
                }
            }
        } else if (m_xml.namespaceUri() == RowNs && m_xml.name() == m_rowName) {
            std::fill(changed.begin(), changed.end(), std::nullopt);
            auto r = readRowElement(keepValues, changed);
            if (!r) {
                return r;
            }
            // The changed row lists only some columns, and the others keep their original value:
            // c0=1, c1=a changed by c1=b gives 1, b. In counting mode nothing is set, so nothing
            // is copied.
            for (size_t i = 0; i < changed.size(); ++i) {
                if (changed[i]) {
                    m_values[i] = changed[i];
                }
            }
        } else {
            m_xml.skipCurrentElement();
        }
    }
    if (m_xml.hasError()) {
        return malformed();
    }
    return {};
}

Result<XmlRecordsetReader::Row> XmlRecordsetReader::nextRow(bool keepValues)
{
    while (!m_dataDone && readToken()) {
        if (m_xml.isStartElement()) {
            const bool rowset = m_xml.namespaceUri() == RowsetNs;
            if (!m_inData) {
                if (rowset && m_xml.name() == QLatin1String("data")) {
                    m_inData = true;
                } else {
                    // Siblings before rs:data are skipped whole, so a row inside them is not taken
                    // for a record.
                    m_xml.skipCurrentElement();
                }
                continue;
            }
            if (m_xml.namespaceUri() == RowNs && m_xml.name() == m_rowName) {
                if (keepValues) {
                    // ADO omits the attribute of a null field, so values of the preceding record
                    // must be cleared or they would show through.
                    m_values.assign(m_values.size(), std::nullopt);
                }
                auto r = readRowElement(keepValues, m_values);
                if (!r) {
                    return tl::unexpected(r.error());
                }
                return Row::Record;
            }
            if (rowset && m_xml.name() == QLatin1String("insert")) {
                // The insert element is entered, not skipped: the rows in it are ordinary records
                // for the following calls. The count keeps its end tag from being taken for that
                // of rs:data.
                ++m_insertDepth;
            } else if (rowset && m_xml.name() == QLatin1String("update")) {
                auto r = readUpdate(keepValues);
                if (!r) {
                    return tl::unexpected(r.error());
                }
                // An update yields one record, the row with its changes applied, however many row
                // elements it holds.
                return Row::Record;
            } else {
                // rs:delete and anything the format does not define: not records.
                m_xml.skipCurrentElement();
            }
        } else if (m_xml.isEndElement() && m_inData) {
            if (m_insertDepth > 0) {
                --m_insertDepth;
            } else {
                // Later calls then give Row::End without reading further tokens.
                m_dataDone = true; // </rs:data>
            }
        }
    }
    if (m_xml.hasError()) {
        return malformed();
    }
    return Row::End;
}

Result<bool> XmlRecordsetReader::next()
{
    auto row = nextRow(true);
    if (!row) {
        return tl::unexpected(row.error());
    }
    return *row == Row::Record;
}

Result<qint64> XmlRecordsetReader::countRemaining()
{
    qint64 n = 0;
    while (true) {
        // Rows are walked without storing values, so m_values still holds what it had before the
        // count.
        auto row = nextRow(false);
        if (!row) {
            return tl::unexpected(row.error());
        }
        if (*row == Row::End) {
            break;
        }
        ++n;
    }
    // The rest of the document must be well-formed too: a damaged file is not counted as whole.
    while (readToken()) { }
    if (m_xml.hasError()) {
        return malformed();
    }
    // Without an rs:data element nextRow() runs to the end of the document and reports no rows.
    // This check tells such a file from an empty recordset, whose count is 0.
    if (!m_inData) {
        return notRecordset(QStringLiteral("the file holds no rs:data section"));
    }
    return n;
}

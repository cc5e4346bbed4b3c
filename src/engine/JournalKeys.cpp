/*
 * Makes SHA-256 fingerprints of a record, a skipped record, the source fields and the message
 * fields. Each function feeds its values to a Hasher in a fixed order; the record keys are cut to
 * their first 16 bytes, while the other two are returned whole as 64 hex digits. The order and
 * number of the values are part of the result, so moving, adding or removing one gives new
 * fingerprints that no longer match any stored earlier.
 */
#include "JournalKeys.h"

#include <QCryptographicHash>

namespace {

// The length of a record key: 128 bits tell records apart and keep the journal small.
constexpr qsizetype KeyBytes = 16;

// Values hashed one after the other, each with its length, so no two lists of values hash alike.
class Hasher
{
public:
    // The length in front keeps the borders between values: "ab", "c" is hashed as 2 ab 1 c, but
    // "a", "bc" as 1 a 2 bc. Without it both would be the same bytes.
    Hasher& add(const QString& value)
    {
        const QByteArray utf8 = value.toUtf8();
        const auto size = static_cast<quint32>(utf8.size());
        // The highest byte comes first and is taken by shifting, so the result does not depend on
        // the machine's byte order: 258 gives 0, 0, 1, 2.
        const char length[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                static_cast<char>(size >> 8), static_cast<char>(size)};
        m_hash.addData(QByteArrayView(length, 4));
        m_hash.addData(utf8);
        return *this;
    }
    // A number is hashed as its decimal text, so 1 and "1" are the same value here; its place in
    // the order tells what it is.
    Hasher& add(int value) { return add(QString::number(value)); }
    // A Null is the single value "null", while the text "null" is "=" and then "null", so the two
    // stay apart.
    Hasher& add(const std::optional<QString>& value)
    {
        // A Null is not the empty text.
        return value ? add(QStringLiteral("=")).add(*value) : add(QStringLiteral("null"));
    }
    QByteArray result() const { return m_hash.result(); }

private:
    QCryptographicHash m_hash {QCryptographicHash::Sha256};
};

} // namespace

QByteArray recordKey(const MergeValues& merge)
{
    Hasher h;
    // The leading word keeps these keys apart from those of skipped records, which start with
    // "skip".
    h.add(QStringLiteral("send"));
    // Roles ahead of FirstName in the enum do not enter the key.
    for (int i = static_cast<int>(Role::FirstName); i < RoleCount; ++i) {
        h.add(merge.values[static_cast<size_t>(i)]);
    }
    return h.result().left(KeyBytes);
}

QByteArray skippedRecordKey(const std::optional<QString>& to)
{
    return Hasher().add(QStringLiteral("skip")).add(to).result().left(KeyBytes);
}

QString sourceFieldsHash(const SourceFields& s, const FieldMap& fieldMap)
{
    Hasher h;
    h.add(static_cast<int>(s.sourceType));
    // Only the fields of the type in use are hashed, so a change to the Excel file leaves the hash
    // of an Access source as it was. The type itself went in first, so equal names under two types
    // still differ.
    switch (s.sourceType) {
    case SourceType::SqlServer:
        h.add(s.sqlServerName).add(s.sqlUser).add(s.sqlDatabase).add(s.sqlTable);
        break;
    case SourceType::Access:
        h.add(s.accessFile).add(s.accessTable);
        break;
    case SourceType::Excel:
        h.add(s.excelFile).add(s.excelSheet).add(s.excelHasHeaders);
        break;
    case SourceType::TextCsv:
        h.add(s.textFile).add(s.textHasHeaders);
        break;
    case SourceType::Xml:
        h.add(s.xmlFile);
        break;
    }
    // The list needs no count in front, as nothing follows it and each column has its own length.
    for (const QString& column : fieldMap.columns) {
        h.add(column);
    }
    return QString::fromLatin1(h.result().toHex());
}

QString messageFieldsHash(const MessageFields& m)
{
    Hasher h;
    h.add(static_cast<int>(m.messageFormat)).add(m.textBody).add(m.htmlBody).add(m.fromOverride).add(m.subject);
    // The count marks where the paths end and the next fields begin. The paths are hashed in list
    // order and the files are not read, so reordering them changes the hash, but editing an
    // attached file does not.
    h.add(static_cast<int>(m.attachments.size()));
    for (const QString& path : m.attachments) {
        h.add(path);
    }
    h.add(static_cast<int>(m.messagePriority)).add(m.returnReceipt);
    h.add(static_cast<int>(m.inlineImages.size()));
    for (const QString& path : m.inlineImages) {
        h.add(path);
    }
    return QString::fromLatin1(h.result().toHex());
}

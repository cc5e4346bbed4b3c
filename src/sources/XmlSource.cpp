// XML recordset sources: the file is opened as a row set; there is no connection.

#include "SourceBackend.h"
#include "XmlRecordsetReader.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {

// One pass over the file, made by open() with the schema already read, so columns() is filled
// before the first next().
class XmlRowSet : public RowSet
{
public:
    explicit XmlRowSet(std::unique_ptr<QFile> file)
        : m_file(std::move(file))
        , m_reader(m_file.get())
    {
    }
    XmlRecordsetReader& reader() { return m_reader; }
    const QStringList& columns() const override { return m_reader.columns(); }
    Result<bool> next() override { return m_reader.next(); }
    // The index reaches the reader's vector without a bounds check, so callers must keep it within
    // columns().
    std::optional<QString> value(int index) const override { return m_reader.value(index); }

private:
    // Must stay declared above the reader: the reader is built on this pointer, and members are
    // destroyed in reverse order, so the file outlives it.
    std::unique_ptr<QFile> m_file;
    XmlRecordsetReader m_reader;
};

// Keeps just the path. Each call to fields(), count() or records() opens the file anew, so none of
// them disturbs the position of another.
class XmlConnection : public SourceConnection
{
public:
    explicit XmlConnection(QString path)
        : m_path(std::move(path))
    {
    }

    Result<QStringList> fields(const CancelToken& cancel) override
    {
        auto rows = open(cancel);
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        return (*rows)->columns();
    }

    Result<qint32> count() override
    {
        auto rows = open({});
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        // open() stops at the end of the schema, so the remaining records are all the records of
        // the file.
        auto n = (*rows)->reader().countRemaining();
        if (!n) {
            return tl::unexpected(n.error());
        }
        // The reader counts in 64 bits and the result has 32: 2147483647 still passes, 2147483648
        // fails here instead of wrapping in the cast.
        if (*n > std::numeric_limits<qint32>::max()) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The XML file holds more than 2147483647 records."));
        }
        return static_cast<qint32>(*n);
    }

    Result<std::unique_ptr<RowSet>> records() override
    {
        auto rows = open({});
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        return std::unique_ptr<RowSet>(std::move(*rows));
    }

private:
    Result<std::unique_ptr<XmlRowSet>> open(const CancelToken& cancel)
    {
        const QFileInfo info(m_path);
        if (m_path.isEmpty()) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("No XML file is named."));
        }
        if (!info.exists()) {
            return fail(ErrorNumber::NoSuchTable, QStringLiteral("The XML file \"%1\" does not exist.").arg(m_path));
        }
        auto file = std::make_unique<QFile>(m_path);
        // exists() is also true for a folder, so isFile() is tested first. The open is then
        // skipped and the message gives its own reason instead of errorString().
        if (!info.isFile() || !file->open(QIODevice::ReadOnly)) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The XML file \"%1\" cannot be opened: %2")
                            .arg(m_path, info.isFile() ? file->errorString() : QStringLiteral("it is not a file")));
        }
        // The row set takes over the file here, so a schema failure below closes it when `rows`
        // goes out of scope.
        auto rows = std::make_unique<XmlRowSet>(std::move(file));
        auto schema = rows->reader().readSchema(cancel);
        if (!schema) {
            return tl::unexpected(schema.error());
        }
        return rows;
    }

    QString m_path;
};

} // namespace

Result<std::unique_ptr<SourceConnection>> backend::openXml(const SourceFields& f)
{
    return std::unique_ptr<SourceConnection>(std::make_unique<XmlConnection>(f.xmlFile));
}

// Text/CSV sources: the folder is the data source and the file in it the table.

#include "ColumnNames.h"
#include "CsvReader.h"
#include "SchemaIni.h"
#include "SourceBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {

// The column names: the header line's cells made distinct, or F1, F2, … when the file has no
// header line.
QStringList columnNames(const CsvReader& first, bool hasHeaders)
{
    if (!hasHeaders) {
        return numberedColumnNames(first.fieldCount());
    }
    QStringList header;
    for (int i = 0; i < first.fieldCount(); ++i) {
        header << first.text(i).value_or(QString());
    }
    return distinctColumnNames(header);
}

class TextRowSet : public RowSet
{
public:
    TextRowSet(std::unique_ptr<QFile> file, bool hasHeaders, TextFormat format)
        : m_file(std::move(file))
        , m_reader(m_file.get(), format)
        , m_hasHeaders(hasHeaders)
    {
    }

    // Reads the line that gives the columns; without headers it is the first record as well.
    Result<void> start()
    {
        auto first = m_reader.next();
        if (!first) {
            return tl::unexpected(first.error());
        }
        if (!*first) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The text file \"%1\" is empty: it has no line to take the columns from.")
                            .arg(QFileInfo(m_file->fileName()).fileName()));
        }
        m_columns = columnNames(m_reader, m_hasHeaders);
        m_pendingFirst = !m_hasHeaders;
        return {};
    }

    const QStringList& columns() const override { return m_columns; }

    Result<bool> next() override
    {
        if (m_pendingFirst) {
            m_pendingFirst = false;
            return true;
        }
        return m_reader.next();
    }

    // A record with fewer fields than the header has Null in the missing ones; fields beyond the
    // header are not columns.
    std::optional<QString> value(int index) const override
    {
        if (index >= m_reader.fieldCount()) {
            return std::nullopt;
        }
        return m_reader.text(index);
    }

    CsvReader& reader() { return m_reader; }

private:
    std::unique_ptr<QFile> m_file;
    CsvReader m_reader;
    bool m_hasHeaders;
    QStringList m_columns;
    bool m_pendingFirst = false;
};

class TextConnection : public SourceConnection
{
public:
    TextConnection(QString path, bool hasHeaders, TextFormat format)
        : m_path(std::move(path))
        , m_hasHeaders(hasHeaders)
        , m_format(format)
    {
    }

    Result<QStringList> fields(const CancelToken&) override
    {
        auto rows = open();
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        return (*rows)->columns();
    }

    Result<qint32> count() override
    {
        auto rows = open();
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        auto rest = (*rows)->reader().countRemaining();
        if (!rest) {
            return tl::unexpected(rest.error());
        }
        const qint64 total = *rest + (m_hasHeaders ? 0 : 1);
        if (total > std::numeric_limits<qint32>::max()) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The text file holds more than 2147483647 records."));
        }
        return static_cast<qint32>(total);
    }

    Result<std::unique_ptr<RowSet>> records() override
    {
        auto rows = open();
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        return std::unique_ptr<RowSet>(std::move(*rows));
    }

private:
    Result<std::unique_ptr<TextRowSet>> open()
    {
        auto file = std::make_unique<QFile>(m_path);
        if (!file->open(QIODevice::ReadOnly)) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The text file \"%1\" cannot be opened: %2").arg(m_path, file->errorString()));
        }
        auto rows = std::make_unique<TextRowSet>(std::move(file), m_hasHeaders, m_format);
        auto started = rows->start();
        if (!started) {
            return tl::unexpected(started.error());
        }
        return rows;
    }

    QString m_path;
    bool m_hasHeaders;
    TextFormat m_format;
};

} // namespace

Result<std::unique_ptr<SourceConnection>> backend::openText(const SourceFields& f)
{
    // The provider's data source is the folder and its table the file; a missing folder cannot be
    // opened at all, a missing file is a table that does not exist.
    const QString folder = TextFolder(f.textFile);
    const QString name = TextFileName(f.textFile);
    if (f.textFile.isEmpty() || name.isEmpty()) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("No text file is named."));
    }
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        return fail(ErrorNumber::CannotOpen,
                    QStringLiteral("\"%1\" is not a valid path: the folder does not exist.")
                        .arg(QDir::toNativeSeparators(folder)));
    }
    const QFileInfo file(f.textFile);
    if (!file.exists()) {
        return fail(ErrorNumber::NoSuchTable,
                    QStringLiteral("The text file \"%1\" does not exist in \"%2\".")
                        .arg(name, QDir::toNativeSeparators(folder.isEmpty() ? QDir::currentPath() : folder)));
    }
    if (!file.isFile()) {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("\"%1\" is not a file.").arg(f.textFile));
    }
    // A schema.ini beside the file may set its delimiter, its character set and its header line,
    // the last over the project's header box, as the Jet text driver reads it.
    auto schema = SchemaIni::forFile(folder, name);
    if (!schema) {
        return tl::unexpected(schema.error());
    }
    return std::unique_ptr<SourceConnection>(std::make_unique<TextConnection>(
        f.textFile, schema->hasHeaders.value_or(f.textHasHeaders != 0), schema->format));
}

/*
 * Turns the user's source fields into provider strings and command texts, and reads records
 * through the backend that fits the source type. A run goes through BackendRecordSource: Open()
 * makes the connection, CountRecords() and OpenRecords() need it, and then Eof(), Value() and
 * MoveNext() walk the row set until Close(). The listing functions keep no state between calls;
 * ListFields() borrows the run's connectSource(), the other two call their backend directly. Both
 * paths start from trimmed fields, so a listing and a run see the same names.
 */
#include "RecordSource.h"

#include "SourceBackend.h"
#include "base/Blanks.h"

#include <QHash>

#include <vector>

// Copies field by field, so a field added to SourceFields must be added here too, or its value is
// lost for everyone who works with the result. Trimming twice changes nothing, which lets the
// functions below trim again without harm.
SourceFields TrimmedSourceFields(const SourceFields& source)
{
    SourceFields t;
    t.sourceType = source.sourceType;
    t.sqlServerName = trimBlanks(source.sqlServerName);
    t.sqlUser = trimBlanks(source.sqlUser);
    t.sqlPassword = trimBlanks(source.sqlPassword);
    t.sqlDatabase = trimBlanks(source.sqlDatabase);
    t.sqlTable = trimBlanks(source.sqlTable);
    t.accessFile = trimBlanks(source.accessFile);
    t.accessPassword = trimBlanks(source.accessPassword);
    t.accessTable = trimBlanks(source.accessTable);
    t.excelFile = trimBlanks(source.excelFile);
    t.excelSheet = trimBlanks(source.excelSheet);
    t.excelHasHeaders = source.excelHasHeaders;
    t.textFile = trimBlanks(source.textFile);
    t.textHasHeaders = source.textHasHeaders;
    t.xmlFile = trimBlanks(source.xmlFile);
    return t;
}

QString BuildConnectionString(const SourceFields& source, bool databaseList)
{
    const SourceFields f = TrimmedSourceFields(source);
    const QString jet = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=");
    // There is no default case: an unknown type falls through to the empty string at the end.
    switch (f.sourceType) {
    case SourceType::SqlServer:
        return QStringLiteral("Provider=SQLOLEDB; Data Source=") + f.sqlServerName
            + QStringLiteral("; Initial Catalog=") + (databaseList ? QStringLiteral("master") : f.sqlDatabase)
            + QStringLiteral("; User ID=") + f.sqlUser + QStringLiteral("; Password=") + f.sqlPassword
            + QStringLiteral(";");
    case SourceType::Access:
        return jet + f.accessFile + QStringLiteral("; Jet OLEDB:Database Password=") + f.accessPassword;
    case SourceType::Excel:
        // The quotes hold the inner semicolons together as one property value; unquoted, HDR=No
        // would be read as a property of its own. Any header flag other than 0 counts as having
        // headers.
        return jet + f.excelFile
            + (f.excelHasHeaders == 0 ? QStringLiteral("; Extended Properties='Excel 8.0; HDR=No;'")
                                      : QStringLiteral("; Extended Properties=Excel 8.0"))
            + QStringLiteral("; Persist Security Info=False;");
    case SourceType::TextCsv:
        return jet + TextFolder(f.textFile)
            + (f.textHasHeaders == 0 ? QStringLiteral("; Extended Properties='text; HDR=No; FMT=Delimited'")
                                     : QStringLiteral("; Extended Properties='text; FMT=Delimited'"));
    case SourceType::Xml:
        return QStringLiteral("Provider=MSPersist;");
    }
    return QString();
}

namespace {
// Gives -1 when there is no separator. A backslash separates folders on Windows alone; elsewhere
// it is an ordinary character of a file name.
qsizetype lastSeparator(const QString& path)
{
#ifdef Q_OS_WIN
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    return path.lastIndexOf(QLatin1Char('/'));
#endif
}
} // namespace

QString TextFileName(const QString& textFile)
{
    const QString path = trimBlanks(textFile);
    // "/data/list.csv" has its last separator at 5, so the name starts at 6. Without a separator,
    // -1 + 1 = 0 keeps the whole path.
    return path.mid(lastSeparator(path) + 1);
}

// Cuts by the length of TextFileName(), so both functions split at the same separator:
// "/data/list.csv" has 14 characters, less 8 for the name and 1 for the separator leaves "/data".
// For "list.csv" the result would be -1, which the maximum raises to 0.
QString TextFolder(const QString& textFile)
{
    const QString path = trimBlanks(textFile);
    // A path without a separator has no folder part: the file lies in the working folder.
    return path.left(std::max<qsizetype>(0, path.size() - (TextFileName(path).size() + 1)));
}

bool IsProcedureName(const QString& name)
{
    const QString n = trimBlanks(name);
    // The length test keeps the index in range. In "Sales;1" the character at 7 - 2 = 5 is the
    // semicolon; "Sales;12" does not count as a procedure.
    return n.size() >= 2 && n.at(n.size() - 2) == QLatin1Char(';');
}

QString ListFieldsStatement(const SourceFields& source)
{
    const SourceFields f = TrimmedSourceFields(source);
    switch (f.sourceType) {
    case SourceType::SqlServer:
        // A procedure cannot stand after FROM, so its name alone is the command text.
        return IsProcedureName(f.sqlTable) ? f.sqlTable : QStringLiteral("SELECT * FROM ") + f.sqlTable;
    case SourceType::Access:
        return QStringLiteral("SELECT * FROM ") + f.accessTable;
    case SourceType::Excel:
        // Brackets let a sheet or file name with blanks or a dot stand as a single table name. SQL
        // Server and Access names go in as given, so they must bring any brackets they need.
        return QStringLiteral("SELECT * FROM [") + f.excelSheet + QStringLiteral("]");
    case SourceType::TextCsv:
        return QStringLiteral("SELECT * FROM [") + TextFileName(f.textFile) + QStringLiteral("]");
    case SourceType::Xml:
        break;
    }
    return QString();
}

// Names Excel sheets and text files in the same brackets as ListFieldsStatement(), so the count
// and the records refer to the same table.
QString CountStatement(const SourceFields& source)
{
    const SourceFields f = TrimmedSourceFields(source);
    switch (f.sourceType) {
    case SourceType::SqlServer:
        return QStringLiteral("SELECT COUNT(*) FROM ") + f.sqlTable;
    case SourceType::Access:
        return QStringLiteral("SELECT COUNT(*) FROM ") + f.accessTable;
    case SourceType::Excel:
        return QStringLiteral("SELECT COUNT(*) FROM [") + f.excelSheet + QStringLiteral("]");
    case SourceType::TextCsv:
        return QStringLiteral("SELECT COUNT(*) FROM [") + TextFileName(f.textFile) + QStringLiteral("]");
    case SourceType::Xml:
        break;
    }
    return QString();
}

// Shares the text of the field listing, so the columns offered there and those of the records
// cannot drift apart.
QString RecordsStatement(const SourceFields& source)
{
    return ListFieldsStatement(source);
}

namespace {
// One source of one run: the connection from Open to Close, and the records' row set.
class BackendRecordSource : public RecordSource
{
public:
    // Trims once here, so the rest of the class can use m_fields as it stands. Nothing is
    // connected until Open().
    BackendRecordSource(const SourceFields& source, const SourceSettings& settings)
        : m_fields(TrimmedSourceFields(source))
        , m_settings(settings)
    {
    }
    ~BackendRecordSource() override { Close(); }

    Result<void> Open() override
    {
        // Reopening starts afresh, and if connecting fails the object is left closed instead of
        // holding the earlier connection.
        Close();
        // The empty token means that opening for a run cannot be cancelled.
        auto conn = connectSource(m_fields, m_settings, {});
        if (!conn) {
            return tl::unexpected(conn.error());
        }
        m_conn = std::move(*conn);
        return {};
    }

    Result<qint32> CountRecords() override
    {
        if (!m_conn) {
            return notOpen();
        }
        return m_conn->count();
    }

    Result<void> OpenRecords() override
    {
        if (!m_conn) {
            return notOpen();
        }
        // The old rows go before new ones are requested. The index and the remembered columns hold
        // positions in that row set, so they must go with it.
        m_rows.reset();
        m_index.clear();
        m_remembered.clear();
        auto rows = m_conn->records();
        if (!rows) {
            return tl::unexpected(rows.error());
        }
        // Reads the first record at once, so Eof() is right and Value() usable without a
        // MoveNext(). m_rows is set after this succeeds; on failure it stays empty and Eof()
        // remains true.
        auto first = (*rows)->next();
        if (!first) {
            return tl::unexpected(first.error());
        }
        m_rows = std::move(*rows);
        m_eof = !*first;
        const QStringList& columns = m_rows->columns();
        // insert() replaces an earlier entry, hence the backward walk: for "id", "name", "id" the
        // key "id" is first set to 2 and finally to 0.
        for (int i = columns.size() - 1; i >= 0; --i) {
            m_index.insert(columns.at(i), i); // the first of equal names wins
        }
        return {};
    }

    // Without a row set this is true, so a loop over the records does nothing before OpenRecords()
    // or after Close().
    bool Eof() const override { return !m_rows || m_eof; }

    Result<std::optional<QString>> Value(const QString& column) const override
    {
        if (Eof()) {
            return noRecord();
        }
        // A run asks for the same few columns on every record, by the same strings: remember
        // where each was found, so the lookup is a pointer comparison.
        for (const Remembered& r : m_remembered) {
            // The remembered copy keeps its text alive, so no other string can come to lie at the
            // same address while the entry exists.
            if (r.name.constData() == column.constData() && r.name.size() == column.size()) {
                return m_rows->value(r.index);
            }
        }
        auto it = m_index.constFind(column);
        // The limit stops the list from growing when a caller builds a new string for every call;
        // such lookups still go through the hash.
        if (it != m_index.constEnd() && m_remembered.size() < 16) {
            m_remembered.push_back(Remembered {column, *it});
        }
        if (it == m_index.constEnd()) {
            // Providers look columns up without regard to case.
            const QStringList& columns = m_rows->columns();
            // Reached when no name matches exactly, so with columns "Name" and "NAME", asking for
            // "NAME" gives the second and "name" the first. These matches are not remembered and
            // are searched for each time.
            for (int i = 0; i < columns.size(); ++i) {
                if (columns.at(i).compare(column, Qt::CaseInsensitive) == 0) {
                    return m_rows->value(i);
                }
            }
            return fail(ErrorNumber::ItemNotFound,
                        QStringLiteral("Item cannot be found in the collection corresponding to the requested "
                                       "name or ordinal (column \"%1\").")
                            .arg(column));
        }
        return m_rows->value(*it);
    }

    Result<void> MoveNext() override
    {
        if (Eof()) {
            return noRecord();
        }
        auto more = m_rows->next();
        if (!more) {
            // Ends the row set on a failed read, so that Value() cannot go on returning data and a
            // loop on Eof() stops.
            m_eof = true;
            return tl::unexpected(more.error());
        }
        m_eof = !*more;
        return {};
    }

    void Close() override
    {
        // The rows are released before the connection they were read through.
        m_rows.reset();
        m_index.clear();
        m_remembered.clear();
        m_eof = true;
        m_conn.reset();
    }

    // Static so that ListFields() can connect without a record source. Expects trimmed fields. Of
    // the backends, the SQL Server one alone is handed the token.
    static Result<std::unique_ptr<SourceConnection>>
    connectSource(const SourceFields& f, const SourceSettings& settings, const CancelToken& cancel)
    {
        switch (f.sourceType) {
        case SourceType::SqlServer:
            return backend::openOdbc(f, settings, cancel);
        case SourceType::Access:
            return backend::openAccess(f, settings);
        case SourceType::Excel:
            return backend::openExcel(f);
        case SourceType::TextCsv:
            return backend::openText(f);
        case SourceType::Xml:
            return backend::openXml(f);
        }
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("Unknown source type."));
    }

private:
    static tl::unexpected<Failure> notOpen()
    {
        return fail(ErrorNumber::CannotOpen, QStringLiteral("The record source is not open."));
    }
    static tl::unexpected<Failure> noRecord()
    {
        return fail(ErrorNumber::NoCurrentRecord,
                    QStringLiteral("Either BOF or EOF is True, or the current record has been deleted. Requested "
                                   "operation requires a current record."));
    }

    SourceFields m_fields;
    SourceSettings m_settings;
    std::unique_ptr<SourceConnection> m_conn;
    // Declared after m_conn, so it is also destroyed before it.
    std::unique_ptr<RowSet> m_rows;
    // Exact column names to their positions in m_rows, filled by OpenRecords().
    QHash<QString, int> m_index;
    struct Remembered
    {
        QString name; // shares the caller's string, so its data pointer identifies it
        int index;
    };
    // Value() is const yet adds entries here without a lock, so one instance must not be read from
    // two threads at once.
    mutable std::vector<Remembered> m_remembered;
    bool m_eof = true;
};
} // namespace

// Succeeds whatever the fields hold; a bad source shows up as a failure of Open().
std::unique_ptr<RecordSource> RecordSource::create(const SourceFields& source, const SourceSettings& settings)
{
    return std::make_unique<BackendRecordSource>(source, settings);
}

Result<QStringList> ListDatabases(const SourceFields& source, const SourceSettings& settings, const CancelToken& cancel)
{
    const SourceFields f = TrimmedSourceFields(source);
    // A source without databases fails instead of returning an empty list, so the caller can tell
    // it from a server that lists none.
    if (f.sourceType != SourceType::SqlServer) {
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("Only a SQL Server source has a database list."));
    }
    return backend::odbcDatabases(f, settings, cancel);
}

Result<QStringList> ListTables(const SourceFields& source, const SourceSettings& settings, const CancelToken& cancel)
{
    const SourceFields f = TrimmedSourceFields(source);
    switch (f.sourceType) {
    case SourceType::SqlServer:
        return backend::odbcTables(f, settings, cancel);
    case SourceType::Access:
        return backend::accessTables(f, settings, cancel);
    case SourceType::Excel:
        return backend::excelSheets(f, cancel);
    case SourceType::TextCsv:
    // Both types leave the switch for the failure below, since such a file is itself the one
    // table.
    case SourceType::Xml:
        break;
    }
    return fail(ErrorNumber::InvalidArgument, QStringLiteral("A text or XML source has no table list."));
}

Result<QStringList> ListFields(const SourceFields& source, const SourceSettings& settings, const CancelToken& cancel)
{
    const SourceFields f = TrimmedSourceFields(source);
    if (isCancelled(cancel)) {
        return cancelled();
    }
    auto conn = BackendRecordSource::connectSource(f, settings, cancel);
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    // Connecting can take long, and the file backends are not given the token, so it is looked at
    // again before the fields are read. Returning early also closes the connection, which `conn`
    // owns.
    if (isCancelled(cancel)) {
        return cancelled();
    }
    return (*conn)->fields(cancel);
}

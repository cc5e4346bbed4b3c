// SQL Server sources through ODBC (unixODBC; the FreeTDS driver unless the settings name another).
// The connection string is built from the fields, a value in {…} quoting wherever it holds a character
// of the string's syntax, so no value can add a keyword; a table name must be an object name before it goes into a
// statement.

#include "OdbcSource.h"

#include "SourceBackend.h"

#include <QDataStream>
#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <limits>
#include <sql.h>
#include <sqlext.h>

namespace {

// Wraps the value in braces and doubles each closing brace inside, which is how an ODBC connection
// string escapes it: "a}b" becomes "{a}}b}". An opening brace needs no doubling, since only a
// closing one can end the value.
QString braced(const QString& value)
{
    QString v = value;
    v.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + v + QLatin1Char('}');
}

// A value as an ODBC connection string takes it: in braces when it holds a character the
// string's syntax uses (or blanks at an end), so it can never end early or add a keyword; as it
// stands otherwise, since some drivers (psqlODBC) keep the braces of a plain host or database
// name as part of the name.
QString quoted(const QString& value)
{
    // A semicolon or brace in a password would otherwise be read as syntax: "p;w}d" comes out as
    // "{p;w}}d}", while "localhost" passes unchanged. The comma is in the set too, so a server
    // given as "host,1433" is braced when it is passed on whole.
    static const QString special = QStringLiteral(";{}[](),=?*!@'\"");
    const bool needs = value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '))
        || std::any_of(value.begin(), value.end(), [](QChar c) { return special.contains(c); });
    return needs ? braced(value) : value;
}

// The pointer leads into the string's own zero-terminated UTF-16 data, so it holds only while that
// string lives and stays unmodified. The callers pass it with SQL_NTS, which relies on the
// terminator.
const SQLWCHAR* wide(const QString& s)
{
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters must be UTF-16");
    return reinterpret_cast<const SQLWCHAR*>(s.utf16());
}

QString fromWide(const SQLWCHAR* s, qsizetype chars)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), chars);
}

// SQL_SUCCESS_WITH_INFO counts as success because drivers use it for warnings and for truncated
// data. SQL_NO_DATA is not covered, so callers that accept it test for it themselves, before or
// beside this check.
bool ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// One part of an object name: [bracketed], "quoted" or a regular identifier.
bool isNamePart(const QString& part)
{
    if (part.size() >= 2 && part.startsWith(QLatin1Char('[')) && part.endsWith(QLatin1Char(']'))) {
        // With the outer brackets off, doubled closing brackets are removed as escapes, and one
        // still left means the bracket closed too early. "[a]]b]" passes because "a]]b" reduces to
        // "ab"; "[a] x]" fails because "a] x" keeps its bracket. The quoted form below works the
        // same way.
        QString inner = part.mid(1, part.size() - 2);
        return !inner.isEmpty() && !inner.replace(QStringLiteral("]]"), QString()).contains(QLatin1Char(']'));
    }
    if (part.size() >= 2 && part.startsWith(QLatin1Char('"')) && part.endsWith(QLatin1Char('"'))) {
        QString inner = part.mid(1, part.size() - 2);
        return !inner.isEmpty() && !inner.replace(QStringLiteral("\"\""), QString()).contains(QLatin1Char('"'));
    }
    if (part.isEmpty()) {
        return false;
    }
    // The first character is held to a narrower set than the rest: a digit or $ may follow but not
    // lead, so "a1$" passes and "1a" does not. Blanks, semicolons, hyphens and parentheses fail in
    // either place, which keeps a clause or second statement out of an unquoted name.
    const QChar first = part.at(0);
    if (!first.isLetter() && first != QLatin1Char('_') && first != QLatin1Char('@') && first != QLatin1Char('#')) {
        return false;
    }
    for (QChar c : part) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('@') && c != QLatin1Char('#')
            && c != QLatin1Char('$')) {
            return false;
        }
    }
    return true;
}

// Splits at the dots that stand outside brackets and quotes.
QStringList nameParts(const QString& name)
{
    // The list has at least one part, even for an empty name, because the last part is appended
    // after the loop. isSqlObjectName relies on this when it calls last().
    QStringList parts;
    QString current;
    // Holds the character that will end the current bracketed or quoted stretch; null means the
    // scan is outside one, where a dot separates parts.
    QChar close;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!close.isNull()) {
            current += c;
            if (c == close) {
                // A doubled closing character is an escape, so both are taken and the stretch
                // stays open. "[a]].b]" therefore remains one part: the dot comes while the
                // bracket is still open.
                if (i + 1 < name.size() && name.at(i + 1) == close) {
                    current += name.at(++i);
                } else {
                    close = QChar();
                }
            }
        } else if (c == QLatin1Char('.')) {
            parts << current;
            current.clear();
        } else {
            if (c == QLatin1Char('[')) {
                close = QLatin1Char(']');
            } else if (c == QLatin1Char('"')) {
                close = QLatin1Char('"');
            }
            current += c;
        }
    }
    parts << current;
    return parts;
}

} // namespace

bool isSqlObjectName(const QString& name)
{
    const QStringList parts = nameParts(name);
    // Four parts is the longest form SQL Server knows: server, database, schema and object. An
    // empty last part means an empty name or a trailing dot, as in "dbo.", so there is no object
    // to select from.
    if (parts.size() > 4 || parts.last().isEmpty()) {
        return false;
    }
    for (int i = 0; i < parts.size(); ++i) {
        // "db..table" leaves the schema to the server; only inner parts may be empty.
        if (parts.at(i).isEmpty() ? i == 0 : !isNamePart(parts.at(i))) {
            return false;
        }
    }
    return true;
}

bool isSqlProcedureName(const QString& name)
{
    // The last two characters, a digit and the one before it, are cut off and the rest must be an
    // object name: "dbo.p;1" is checked as "dbo.p". With two digits, "dbo.p;12" leaves "dbo.p;"
    // and is refused. IsProcedureName comes first and has to turn down an empty name, since back()
    // needs a character.
    return IsProcedureName(name) && name.back().isDigit() && isSqlObjectName(name.left(name.size() - 2));
}

QString OdbcConnectionString(const SourceFields& source, const SourceSettings& settings, bool databaseList)
{
    const SourceFields f = TrimmedSourceFields(source);
    const QString driver = settings.odbcDriver.isEmpty() ? QStringLiteral("FreeTDS") : settings.odbcDriver;
    // The driver name is braced unconditionally, unlike the other values, which go through
    // quoted() and get braces only where they need them.
    QString s = QStringLiteral("Driver=") + braced(driver) + QLatin1Char(';');
    // "host,port" names a port; Microsoft's drivers read it from Server themselves, the others
    // (FreeTDS, and psqlODBC in the tests) take it as a Port keyword. "host\instance" passes as is.
    const qsizetype comma = f.sqlServerName.lastIndexOf(QLatin1Char(','));
    bool portOk = false;
    // An absent or non-numeric port leaves portOk false, so the server text is then passed whole.
    // Splitting at the last comma keeps any earlier comma in the host part.
    const QString port = comma >= 0 ? f.sqlServerName.mid(comma + 1).trimmed() : QString();
    const int portNumber = port.toInt(&portOk);
    const bool microsoft = driver.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive);
    // With FreeTDS, "host, 1433" gives "Server=host;Port=1433;". With a driver whose name contains
    // "SQL Server" the same text stays together as "Server={host, 1433};". A port outside 1 to
    // 65535 also takes the second path.
    if (comma >= 0 && portOk && portNumber > 0 && portNumber < 65536 && !microsoft) {
        s += QStringLiteral("Server=") + quoted(f.sqlServerName.left(comma).trimmed()) + QStringLiteral(";Port=")
            + QString::number(portNumber) + QLatin1Char(';');
    } else {
        s += QStringLiteral("Server=") + quoted(f.sqlServerName) + QLatin1Char(';');
    }
    // A database list is asked of master, whatever database the fields name, so it can be read
    // before a database has been chosen. When the name is empty the keyword is left out, and the
    // server picks the login's default.
    const QString database = databaseList ? QStringLiteral("master") : f.sqlDatabase;
    if (!database.isEmpty()) {
        s += QStringLiteral("Database=") + quoted(database) + QLatin1Char(';');
    }
    s += QStringLiteral("UID=") + quoted(f.sqlUser) + QStringLiteral(";PWD=") + quoted(f.sqlPassword)
        + QLatin1Char(';');
    return s;
}

// --- diagnostics --------------------------------------------------------------------------------

namespace {

struct Diagnostic
{
    QString state;
    SQLINTEGER native = 0;
    QString message;
};

QList<Diagnostic> diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QList<Diagnostic> list;
    // ODBC numbers diagnostic records from 1 and answers SQL_NO_DATA past the last one, which ends
    // the loop. The bound of 20 limits how much a talkative driver can add to a message.
    for (SQLSMALLINT i = 1; i <= 20; ++i) {
        SQLWCHAR state[6] = {};
        SQLWCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                            static_cast<SQLSMALLINT>(std::size(message)), &length);
        if (!ok(rc)) {
            break;
        }
        // The reported length is that of the full message, which can exceed the buffer when the
        // text was cut. Limiting it to 1023 keeps the copy inside the buffer and leaves out the
        // terminator.
        list << Diagnostic {fromWide(state, 5), native,
                            fromWide(message, std::min<qsizetype>(length, std::size(message) - 1))};
    }
    return list;
}

} // namespace

// Sorts a failure into one error number from all its diagnostics and joins their messages with
// blanks as the description. State, native number and message text are all consulted, since
// drivers differ in which of them they fill in usefully.
Failure odbcFailure(const QList<OdbcDiagnostic>& diags, const QString& fallback)
{
    QStringList text;
    bool login = false;
    bool cannotOpen = false;
    bool noTable = false;
    // Only flags are set here, because the order of the records must not decide the outcome. SQL
    // Server can report 4060 and 18456 for one attempt; both flags are then set and CannotOpen
    // wins below, so the user is pointed at the database and not at the password.
    for (const OdbcDiagnostic& d : diags) {
        text << d.message;
        const QString m = d.message.toLower();
        if (d.native == 4060 || m.contains(QLatin1String("cannot open database"))
            || (m.contains(QLatin1String("database")) && m.contains(QLatin1String("does not exist")))) {
            cannotOpen = true; // the catalog cannot be opened, whatever the login said after it
        } else if (d.state == QLatin1String("28000") || d.state.startsWith(QLatin1String("28")) || d.native == 18456
                   || m.contains(QLatin1String("login failed"))
                   || m.contains(QLatin1String("password authentication failed"))) {
            login = true;
        } else if (d.state == QLatin1String("42S02") || d.state == QLatin1String("42P01") || d.native == 208) {
            noTable = true;
        }
    }
    const QString description = text.isEmpty() ? fallback : text.join(QLatin1Char(' '));
    if (cannotOpen) {
        return Failure {ErrorNumber::CannotOpen, description};
    }
    if (login) {
        return Failure {ErrorNumber::LoginFailed, description};
    }
    if (noTable) {
        return Failure {ErrorNumber::NoSuchTable, description};
    }
    // Anything unrecognised, a syntax error or a network failure alike, is reported as CannotOpen;
    // the description carries the detail.
    return Failure {ErrorNumber::CannotOpen, description};
}

namespace {

// Call this straight after the failed call: the next ODBC call on the same handle discards its
// diagnostics. The handle must be the one the failure was recorded on, which for a failed
// allocation is the parent handle.
tl::unexpected<Failure> failureOf(SQLSMALLINT type, SQLHANDLE handle, const QString& fallback)
{
    QList<OdbcDiagnostic> diags;
    for (const Diagnostic& d : diagnostics(type, handle)) {
        diags << OdbcDiagnostic {d.state, static_cast<qint32>(d.native), d.message};
    }
    return tl::unexpected(odbcFailure(diags, fallback));
}

// The environment and connection handles of one connection, freed with the object.
class OdbcConnectionHandles
{
public:
    OdbcConnectionHandles() = default;
    // A copy would free the same handles a second time, so the object is shared through a
    // shared_ptr instead.
    OdbcConnectionHandles(const OdbcConnectionHandles&) = delete;
    OdbcConnectionHandles& operator=(const OdbcConnectionHandles&) = delete;
    ~OdbcConnectionHandles()
    {
        // ODBC demands this order: disconnect, free the connection, then free the environment.
        // Freeing a connection that is still open, or an environment that still has connections,
        // fails and leaves the handle allocated.
        if (m_dbc) {
            if (m_connected) {
                SQLDisconnect(m_dbc);
            }
            SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        }
        if (m_env) {
            SQLFreeHandle(SQL_HANDLE_ENV, m_env);
        }
    }

    // Builds up the handles step by step. A failure part way leaves those already made in the
    // members, and the destructor releases them, so no error path needs its own cleanup.
    Result<void> connect(const QString& connectionString)
    {
        if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env))) {
            m_env = nullptr;
            // With no environment handle there is nothing to read diagnostics from, hence the
            // fixed message.
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The ODBC driver manager cannot be used."));
        }
        // The version must be declared before a connection handle is allocated, or the driver
        // manager refuses the allocation. It also decides that ODBC 3 SQLSTATEs such as 42S02 are
        // returned, which odbcFailure compares with.
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
            m_dbc = nullptr;
            return failureOf(SQL_HANDLE_ENV, m_env, QStringLiteral("An ODBC connection cannot be made."));
        }
        // The login timeout, in seconds, takes effect only if set before connecting. It bounds how
        // long the blocking call below waits for a login.
        SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        // SQL_DRIVER_NOPROMPT makes the driver fail on incomplete details instead of opening a
        // dialog. The completed string written to the output buffer is not used.
        const SQLRETURN rc
            = SQLDriverConnectW(m_dbc, nullptr, const_cast<SQLWCHAR*>(wide(connectionString)), SQL_NTS, out,
                                static_cast<SQLSMALLINT>(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
        if (!ok(rc)) {
            return failureOf(SQL_HANDLE_DBC, m_dbc, QStringLiteral("The SQL Server cannot be reached."));
        }
        // Set only after success, so the destructor does not disconnect a handle that was never
        // connected.
        m_connected = true;
        return {};
    }

    SQLHDBC dbc() const { return m_dbc; }

private:
    SQLHENV m_env = nullptr;
    SQLHDBC m_dbc = nullptr;
    bool m_connected = false;
};

// A statement and its current result set; the connection lives as long as the statement does.
class Statement
{
public:
    explicit Statement(std::shared_ptr<OdbcConnectionHandles> conn)
        : m_conn(std::move(conn))
    {
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // The destructor body runs before m_conn is released, so the statement handle is gone before
    // the connection can be closed, even when this object held the last reference.
    ~Statement()
    {
        if (m_stmt) {
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        }
    }

    // Called by execute() and catalog(). Use just one of these, once, per Statement: a second
    // allocation would overwrite m_stmt and the first handle could no longer be freed.
    Result<void> allocate()
    {
        if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, m_conn->dbc(), &m_stmt))) {
            m_stmt = nullptr;
            return failureOf(SQL_HANDLE_DBC, m_conn->dbc(), QStringLiteral("A statement cannot be prepared."));
        }
        return {};
    }

    // Runs the command text and moves to its first result set that has columns (a procedure may
    // first report counts of rows it changed).
    Result<void> execute(const QString& command)
    {
        auto allocated = allocate();
        if (!allocated) {
            return allocated;
        }
        const SQLRETURN rc = SQLExecDirectW(m_stmt, const_cast<SQLWCHAR*>(wide(command)), SQL_NTS);
        // An ODBC 3 driver returns SQL_NO_DATA for an update or delete that touched no rows. That
        // is no failure, and a later result of the same batch may still have columns.
        if (!ok(rc) && rc != SQL_NO_DATA) {
            return failureOf(SQL_HANDLE_STMT, m_stmt, QStringLiteral("The statement failed."));
        }
        return firstResultWithColumns();
    }

    Result<void> catalog(bool procedures)
    {
        auto allocated = allocate();
        if (!allocated) {
            return allocated;
        }
        // Null for every name pattern places no restriction, so the whole catalog is listed. The
        // catalog functions produce a result set directly, so no search for one with columns is
        // needed.
        const SQLRETURN rc = procedures ? SQLProceduresW(m_stmt, nullptr, 0, nullptr, 0, nullptr, 0)
                                        : SQLTablesW(m_stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
        if (!ok(rc)) {
            return failureOf(SQL_HANDLE_STMT, m_stmt, QStringLiteral("The list of tables cannot be read."));
        }
        return readColumns();
    }

    const QStringList& columns() const { return m_columns; }

    // Reads the next record into m_values, replacing the previous one; false means the end. With
    // no columns there is no open cursor and SQLFetch would report a sequence error, so that case
    // ends as an empty result.
    Result<bool> fetch()
    {
        if (m_columns.isEmpty()) {
            return false;
        }
        const SQLRETURN rc = SQLFetch(m_stmt);
        if (rc == SQL_NO_DATA) {
            return false;
        }
        if (!ok(rc)) {
            return failureOf(SQL_HANDLE_STMT, m_stmt, QStringLiteral("A record cannot be read."));
        }
        // Columns are read from left to right because many drivers allow SQLGetData only in rising
        // column order. ODBC counts columns from 1 and m_values from 0.
        for (int i = 0; i < m_columns.size(); ++i) {
            auto v = getData(static_cast<SQLUSMALLINT>(i + 1));
            if (!v) {
                return tl::unexpected(v.error());
            }
            m_values[static_cast<size_t>(i)] = std::move(*v);
        }
        return true;
    }

    // The index is not checked and must be below columns().size(). The reference shows the record
    // last fetched, and the next fetch() changes what it refers to.
    const std::optional<QString>& value(int i) const { return m_values[static_cast<size_t>(i)]; }

private:
    Result<void> firstResultWithColumns()
    {
        while (true) {
            SQLSMALLINT n = 0;
            if (!ok(SQLNumResultCols(m_stmt, &n))) {
                return failureOf(SQL_HANDLE_STMT, m_stmt, QStringLiteral("The result cannot be read."));
            }
            if (n > 0) {
                return readColumns();
            }
            const SQLRETURN rc = SQLMoreResults(m_stmt);
            // No result had columns, as with a procedure that only changes data. That is a success
            // with an empty column list, which fetch() takes as no records.
            if (rc == SQL_NO_DATA) {
                m_columns.clear();
                return {};
            }
            if (!ok(rc)) {
                return failureOf(SQL_HANDLE_STMT, m_stmt, QStringLiteral("The result cannot be read."));
            }
        }
    }

    Result<void> readColumns()
    {
        SQLSMALLINT n = 0;
        if (!ok(SQLNumResultCols(m_stmt, &n))) {
            return failureOf(SQL_HANDLE_STMT, m_stmt, QStringLiteral("The result cannot be read."));
        }
        m_columns.clear();
        for (SQLSMALLINT i = 1; i <= n; ++i) {
            SQLWCHAR name[512] = {};
            SQLSMALLINT length = 0;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            if (!ok(SQLDescribeColW(m_stmt, static_cast<SQLUSMALLINT>(i), name,
                                    static_cast<SQLSMALLINT>(std::size(name)), &length, &type, &size, &digits,
                                    &nullable))) {
                return failureOf(SQL_HANDLE_STMT, m_stmt, QStringLiteral("The columns cannot be read."));
            }
            // As with diagnostics, the length can exceed the buffer, so a longer column name is
            // cut to 511 characters.
            m_columns << fromWide(name, std::min<qsizetype>(length, std::size(name) - 1));
        }
        // Sized once per result set, so value() has a slot for each column even before the first
        // record is fetched.
        m_values.assign(static_cast<size_t>(m_columns.size()), std::nullopt);
        return {};
    }

    // Reads one value as text in pieces until the driver reports it complete. NULL comes back as
    // nullopt, and an empty string as an empty QString, so the two stay distinct.
    Result<std::optional<QString>> getData(SQLUSMALLINT column)
    {
        QString text;
        SQLWCHAR buffer[2048];
        while (true) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(m_stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
            if (rc == SQL_NO_DATA) {
                break;
            }
            if (!ok(rc)) {
                return failureOf(SQL_HANDLE_STMT, m_stmt, QStringLiteral("A value cannot be read."));
            }
            if (indicator == SQL_NULL_DATA) {
                return std::nullopt;
            }
            const qsizetype room = std::size(buffer) - 1;
            // The indicator is in bytes and gives what remained before this call, or SQL_NO_TOTAL
            // if unknown, so it is halved and limited to the 2047 characters that fit beside the
            // terminator. A 5000-character value starts at 10000 bytes and arrives as 2047, 2047
            // and 906 characters.
            const qsizetype chars
                = (indicator == SQL_NO_TOTAL || indicator / 2 > room) ? room : static_cast<qsizetype>(indicator / 2);
            text += fromWide(buffer, chars);
            // SQL_SUCCESS marks the final piece. SQL_SUCCESS_WITH_INFO means the buffer was too
            // small, and the next call continues where this one stopped.
            if (rc == SQL_SUCCESS) {
                break;
            }
        }
        return text;
    }

    std::shared_ptr<OdbcConnectionHandles> m_conn;
    SQLHSTMT m_stmt = nullptr;
    QStringList m_columns;
    std::vector<std::optional<QString>> m_values;
};

Result<std::shared_ptr<OdbcConnectionHandles>> connectOdbc(const QString& connectionString, const CancelToken& cancel)
{
    // The connection attempt itself cannot be interrupted, so cancellation is tested just before
    // and just after it. If the second test stops the work, dropping the shared pointer closes the
    // new connection.
    if (isCancelled(cancel)) {
        return cancelled();
    }
    auto conn = std::make_shared<OdbcConnectionHandles>();
    auto connected = conn->connect(connectionString);
    if (!connected) {
        return tl::unexpected(connected.error());
    }
    if (isCancelled(cancel)) {
        return cancelled();
    }
    return conn;
}

// Passes records straight from the server as they are fetched. It owns its statement, which shares
// the connection, so it can outlive the OdbcConnection that made it.
class StatementRowSet : public RowSet
{
public:
    explicit StatementRowSet(std::unique_ptr<Statement> statement)
        : m_statement(std::move(statement))
    {
    }
    const QStringList& columns() const override { return m_statement->columns(); }
    Result<bool> next() override { return m_statement->fetch(); }
    std::optional<QString> value(int index) const override { return m_statement->value(index); }

private:
    std::unique_ptr<Statement> m_statement;
};

// The rows of one run of a procedure, kept in a temporary file only the user can read and that
// goes with the connection. (QTemporaryFile creates it with owner-only permissions; on Linux it
// never even has a name.)
class Spool
{
public:
    Spool()
        : m_file(QDir::tempPath() + QStringLiteral("/brevanto-rows-XXXXXX"))
    {
    }

    // Drains the statement into the file. Records have no separators: each value is a presence
    // flag followed by a string, so the record ("a", NULL) is written as true, "a", false, "".
    // SpoolRowSet must read exactly this layout, using the column count to find where a record
    // ends.
    Result<qint64> fill(Statement& statement)
    {
        if (!m_file.open()) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The procedure's rows cannot be kept: %1").arg(m_file.errorString()));
        }
        m_columns = statement.columns();
        QDataStream out(&m_file);
        qint64 rows = 0;
        while (true) {
            auto more = statement.fetch();
            if (!more) {
                return tl::unexpected(more.error());
            }
            if (!*more) {
                break;
            }
            for (int i = 0; i < m_columns.size(); ++i) {
                const std::optional<QString>& v = statement.value(i);
                out << static_cast<bool>(v.has_value()) << (v ? *v : QString());
            }
            ++rows;
        }
        // QDataStream keeps its first error, so one check after the loop covers all writes. The
        // flush forces buffered data out, so that a full disk shows up here and not while reading
        // back.
        if (out.status() != QDataStream::Ok || !m_file.flush()) {
            return fail(ErrorNumber::CannotOpen,
                        QStringLiteral("The procedure's rows cannot be kept: %1").arg(m_file.errorString()));
        }
        // Stored only once everything is written; after a failure the count stays 0.
        m_rows = rows;
        return rows;
    }

    // Reads the kept rows from the start; a row set made earlier stops being valid.
    QIODevice* rewind()
    {
        // All row sets of one Spool share this file and its position, so starting a new one moves
        // the position under the others.
        m_file.seek(0);
        return &m_file;
    }
    const QStringList& columns() const { return m_columns; }
    qint64 rows() const { return m_rows; }

private:
    QTemporaryFile m_file;
    QStringList m_columns;
    qint64 m_rows = 0;
};

class SpoolRowSet : public RowSet
{
public:
    // m_in is built from m_spool, so m_spool has to stay declared before it: members are
    // initialised in declaration order.
    explicit SpoolRowSet(std::shared_ptr<Spool> spool)
        : m_spool(std::move(spool))
        , m_in(m_spool->rewind())
    {
        m_values.resize(static_cast<size_t>(m_spool->columns().size()));
    }
    const QStringList& columns() const override { return m_spool->columns(); }
    Result<bool> next() override
    {
        // The end is decided by the record count, not by the end of the file, so running out of
        // data early is caught as an error by the status check below.
        if (m_read >= m_spool->rows()) {
            return false;
        }
        for (auto& v : m_values) {
            bool present = false;
            QString text;
            m_in >> present >> text;
            v = present ? std::optional<QString>(text) : std::nullopt;
        }
        if (m_in.status() != QDataStream::Ok) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The procedure's kept rows cannot be read back."));
        }
        ++m_read;
        return true;
    }
    std::optional<QString> value(int index) const override { return m_values[static_cast<size_t>(index)]; }

private:
    std::shared_ptr<Spool> m_spool;
    QDataStream m_in;
    std::vector<std::optional<QString>> m_values;
    qint64 m_read = 0;
};

class OdbcConnection : public SourceConnection
{
public:
    // An empty command marks a table name that was refused; run() then fails without contacting
    // the server. The table text serves only for that message. For a procedure, count() does not
    // use the count statement, so it may be empty.
    OdbcConnection(std::shared_ptr<OdbcConnectionHandles> conn, QString table, QString command, QString count,
                   bool procedure)
        : m_conn(std::move(conn))
        , m_table(std::move(table))
        , m_command(std::move(command))
        , m_count(std::move(count))
        , m_procedure(procedure)
    {
    }

    // Executes the command but fetches no record; the names come from the result's description, so
    // an empty table still yields its fields.
    Result<QStringList> fields(const CancelToken&) override
    {
        auto statement = run(m_command);
        if (!statement) {
            return tl::unexpected(statement.error());
        }
        return (*statement)->columns();
    }

    Result<qint32> count() override
    {
        if (m_procedure) {
            // The procedure runs once: its rows are kept for the records, so it never runs twice.
            auto statement = run(m_command);
            if (!statement) {
                return tl::unexpected(statement.error());
            }
            // Fetching everything is the only way to count a procedure's rows. The file becomes
            // m_spool only after a complete fill, so records() cannot serve a partial set.
            auto spool = std::make_shared<Spool>();
            auto rows = spool->fill(**statement);
            if (!rows) {
                return tl::unexpected(rows.error());
            }
            m_spool = spool;
            // A row count above 2147483647 is capped to it here, while a count from the count
            // statement that is too large is reported as an error further down.
            return static_cast<qint32>(std::min<qint64>(*rows, std::numeric_limits<qint32>::max()));
        }
        auto statement = run(m_count);
        if (!statement) {
            return tl::unexpected(statement.error());
        }
        auto row = (*statement)->fetch();
        if (!row) {
            return tl::unexpected(row.error());
        }
        if (!*row || (*statement)->columns().isEmpty()) {
            return 0;
        }
        const std::optional<QString>& v = (*statement)->value(0);
        bool isNumber = false;
        // The count arrives as text, since each value is fetched as characters: "42" gives 42.
        // NULL leaves isNumber false and ends as a TypeMismatch, as does "4.0".
        const qlonglong n = v ? v->trimmed().toLongLong(&isNumber) : 0;
        if (!isNumber || n < 0 || n > std::numeric_limits<qint32>::max()) {
            return fail(ErrorNumber::TypeMismatch,
                        QStringLiteral("The record count \"%1\" is not a whole number.").arg(v.value_or(QString())));
        }
        return static_cast<qint32>(n);
    }

    Result<std::unique_ptr<RowSet>> records() override
    {
        // After count() on a procedure the kept rows are served and the server is not asked again.
        // Without a preceding count(), and for tables, the command is executed here.
        if (m_spool) {
            return std::unique_ptr<RowSet>(std::make_unique<SpoolRowSet>(m_spool));
        }
        auto statement = run(m_command);
        if (!statement) {
            return tl::unexpected(statement.error());
        }
        return std::unique_ptr<RowSet>(std::make_unique<StatementRowSet>(std::move(*statement)));
    }

private:
    Result<std::unique_ptr<Statement>> run(const QString& command)
    {
        if (command.isEmpty()) {
            return fail(ErrorNumber::NoSuchTable,
                        QStringLiteral("\"%1\" is not the name of a table, view or stored procedure.").arg(m_table));
        }
        // Each run gets its own Statement sharing the one connection. If execution fails, the
        // handle is freed when the pointer goes out of scope, after the diagnostics have been
        // read.
        auto statement = std::make_unique<Statement>(m_conn);
        auto executed = statement->execute(command);
        if (!executed) {
            return tl::unexpected(executed.error());
        }
        return statement;
    }

    std::shared_ptr<OdbcConnectionHandles> m_conn;
    QString m_table;
    QString m_command;
    QString m_count;
    bool m_procedure;
    std::shared_ptr<Spool> m_spool;
};

} // namespace

Result<std::unique_ptr<SourceConnection>> openOdbcCommand(const QString& connectionString, const QString& command,
                                                          bool procedure, const CancelToken& cancel)
{
    auto conn = connectOdbc(connectionString, cancel);
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    // The command is sent as given, without a name check, and doubles as the table text. Its count
    // wraps it as a derived table: "SELECT a FROM x" becomes "SELECT COUNT(*) FROM (SELECT a FROM
    // x) AS t". A procedure call cannot stand in a FROM clause, so it gets no count statement.
    return std::unique_ptr<SourceConnection>(std::make_unique<OdbcConnection>(
        *conn, command, command, procedure ? QString() : QStringLiteral("SELECT COUNT(*) FROM (%1) AS t").arg(command),
        procedure));
}

Result<std::unique_ptr<SourceConnection>> backend::openOdbc(const SourceFields& f, const SourceSettings& settings,
                                                            const CancelToken& cancel)
{
    auto conn = connectOdbc(OdbcConnectionString(f, settings), cancel);
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    // The statements are the program's own, with the table name as it stands; a name that is not
    // an object name (a clause typed after it, a second statement) is never sent.
    const bool procedure = IsProcedureName(f.sqlTable);
    // A refused name does not fail here: the connection is opened with empty statements, and the
    // first fields(), count() or records() reports NoSuchTable. Connection and login errors are
    // therefore seen first.
    const bool valid = procedure ? isSqlProcedureName(f.sqlTable) : isSqlObjectName(f.sqlTable);
    return std::unique_ptr<SourceConnection>(
        std::make_unique<OdbcConnection>(*conn, f.sqlTable, valid ? ListFieldsStatement(f) : QString(),
                                         valid ? CountStatement(f) : QString(), procedure));
}

Result<QStringList> backend::odbcDatabases(const SourceFields& f, const SourceSettings& settings,
                                           const CancelToken& cancel)
{
    auto conn = connectOdbc(OdbcConnectionString(f, settings, true), cancel);
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    Statement statement(*conn);
    auto executed = statement.execute(DatabaseListStatement);
    if (!executed) {
        return tl::unexpected(executed.error());
    }
    // The column is found by name, so its position in the result does not matter. The comparison
    // is case-sensitive: "Name" would not match.
    const int column = static_cast<int>(statement.columns().indexOf(QStringLiteral("name")));
    if (column < 0) {
        return fail(ErrorNumber::ItemNotFound, QStringLiteral("The database list has no column \"name\"."));
    }
    QStringList names;
    while (true) {
        // Tested before each fetch, so a long list can be abandoned between records; the names
        // gathered so far are then discarded.
        if (isCancelled(cancel)) {
            return cancelled();
        }
        auto row = statement.fetch();
        if (!row) {
            return tl::unexpected(row.error());
        }
        if (!*row) {
            return names;
        }
        names << statement.value(column).value_or(QString());
    }
}

Result<QStringList> backend::odbcTables(const SourceFields& f, const SourceSettings& settings,
                                        const CancelToken& cancel)
{
    auto conn = connectOdbc(OdbcConnectionString(f, settings), cancel);
    if (!conn) {
        return tl::unexpected(conn.error());
    }
    QStringList names;
    for (const bool procedures : {false, true}) {
        // Declared inside the loop so that the table listing's handle is freed before the
        // procedure listing starts. Many drivers allow only one open result per connection.
        Statement statement(*conn);
        auto listed = statement.catalog(procedures);
        if (!listed) {
            return tl::unexpected(listed.error());
        }
        // Guards the unchecked value() calls below: the name is at index 2 in both listings, and
        // the type at index 3 is read for tables only.
        if (statement.columns().size() < (procedures ? 3 : 4)) {
            return fail(ErrorNumber::CannotOpen, QStringLiteral("The driver's catalog has too few columns."));
        }
        while (true) {
            if (isCancelled(cancel)) {
                return cancelled();
            }
            auto row = statement.fetch();
            if (!row) {
                return tl::unexpected(row.error());
            }
            if (!*row) {
                break;
            }
            const QString name = statement.value(2).value_or(QString());
            if (procedures) {
                names << name; // as listed, group number included
            } else {
                const QString type = statement.value(3).value_or(QString());
                // Other types, such as "SYSTEM TABLE", are left out. Only the bare name is kept,
                // so objects of the same name in two schemas appear twice.
                if (type == QLatin1String("TABLE") || type == QLatin1String("VIEW")) {
                    names << name;
                }
            }
        }
    }
    return names;
}

/*
 * Checks listing, reading, failure numbers and procedure runs of the ODBC source on a live server.
 * The fixture takes address and login from the BRV_PG_* variables; project() turns them into
 * source fields and m_settings names the driver, and the tests hand both to the listing and record
 * calls. The last test goes a level lower: it builds the connection string once and opens its own
 * commands on it. Expected names and rows rely on databases filled beforehand, and the count of
 * procedure runs relies on nobody else calling the procedure meanwhile.
 */
#include "sources/OdbcSource.h"

#include "SourceTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>

#include <sys/stat.h>
#include <unistd.h>

// The ODBC path against a real PostgreSQL server through psqlODBC (scripts/with-services.sh starts
// it and scripts/pg-fixtures.sh fills it). The SQL Server statements themselves are checked as
// text in RecordSourceTest; here the same code runs them against a real driver and server.

namespace {
class OdbcSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("BRV_PG_PORT")) {
            // A skip in SetUp also keeps the test body from running, so no test tries to connect
            // without a port.
            GTEST_SKIP() << "BRV_PG_PORT is not set: run through ./test.sh (scripts/with-services.sh starts "
                            "PostgreSQL)";
        }
        m_settings.odbcDriver = QStringLiteral("PostgreSQL Unicode");
    }

    SourceFields project(const QString& database, const QString& table = {}) const
    {
        SourceFields p;
        p.sourceType = SourceType::SqlServer;
        // SQL Server's form for an address is "host,port", with a comma and not a colon.
        p.sqlServerName = qEnvironmentVariable("BRV_PG_HOST") + QLatin1Char(',') + qEnvironmentVariable("BRV_PG_PORT");
        p.sqlUser = qEnvironmentVariable("BRV_PG_USER");
        p.sqlPassword = qEnvironmentVariable("BRV_PG_PASSWORD");
        p.sqlDatabase = database;
        p.sqlTable = table;
        return p;
    }

    SourceSettings m_settings;
};

// The permissions of the files under `folder` that this process holds open (named or not).
QList<int> openFilesUnder(const QString& folder)
{
    QList<int> modes;
    // The entries are symbolic links. QDir::System is needed for links whose target no longer
    // exists by name, as with a file that was deleted while open.
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const QString link = QFileInfo(QStringLiteral("/proc/self/fd/") + fd).symLinkTarget();
        struct stat st;
        // The link of a deleted file still begins with its old path, so the prefix finds it. The
        // added slash keeps "/tmp/ab" from matching the folder "/tmp/a". stat goes through the
        // /proc entry to the open file itself and so works without a name.
        if (link.startsWith(folder + QLatin1Char('/'))
            && ::stat(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), &st) == 0) {
            // The mask drops the file type: 0100600 becomes 0600.
            modes << static_cast<int>(st.st_mode & 0777);
        }
    }
    return modes;
}
} // namespace

TEST_F(OdbcSource, DatabaseListRunsAgainstMasterWhateverTheDatabase)
{
    // No database, one that does not exist and a real one must all give the list. Connecting to
    // no_such_db itself would fail, as FailuresCarryTheProviderNumbers shows for ListTables.
    for (const QString& database : {QString(), QStringLiteral("no_such_db"), QStringLiteral("brv_contacts")}) {
        auto list = ListDatabases(project(database), m_settings);
        ASSERT_TRUE(list) << list.error().description.toStdString();
        EXPECT_TRUE(list->contains(QStringLiteral("brv_contacts")));
        EXPECT_TRUE(list->contains(QStringLiteral("master")));
        EXPECT_TRUE(list->contains(QStringLiteral("template0"))); // system databases included
        QStringList sorted = *list;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(*list, sorted);
    }
}

TEST_F(OdbcSource, TablesAndViewsThenProcedures)
{
    auto tables = ListTables(project(QStringLiteral("brv_contacts")), m_settings);
    ASSERT_TRUE(tables) << tables.error().description.toStdString();
    const qsizetype contacts = tables->indexOf(QStringLiteral("contacts"));
    const qsizetype view = tables->indexOf(QStringLiteral("reachable"));
    const qsizetype function = tables->indexOf(QStringLiteral("next_batch"));
    // indexOf gives -1 for a missing name, which would pass the "less than" checks below; these
    // assertions must come first.
    ASSERT_GE(contacts, 0) << tables->join(QLatin1Char(',')).toStdString();
    ASSERT_GE(view, 0);
    ASSERT_GE(function, 0);
    EXPECT_LT(contacts, view);
    EXPECT_LT(view, function);
    EXPECT_TRUE(tables->contains(QStringLiteral("empty_list")));

    // psqlODBC lists the server's built-in functions as procedures in every database: a database
    // without tables of its own lists just those.
    auto none = ListTables(project(QStringLiteral("brv_empty")), m_settings);
    ASSERT_TRUE(none) << none.error().description.toStdString();
    QStringList builtIn = *tables;
    for (const char* own : {"contacts", "reachable", "empty_list", "batch_log", "next_batch"}) {
        // removeOne takes out a single occurrence and keeps the order of the rest, so the two
        // lists must agree in order and in repeated names.
        builtIn.removeOne(QString::fromUtf8(own));
    }
    EXPECT_EQ(*none, builtIn);
}

TEST_F(OdbcSource, RecordsOfATableAndAView)
{
    // The blanks around the table name must not matter: the table contacts is still found.
    RunResult r = readAllRecords(project(QStringLiteral("brv_contacts"), QStringLiteral(" contacts ")), m_settings);
    ASSERT_FALSE(r.failure) << r.failure->description.toStdString();
    EXPECT_EQ(r.columns, names({"id", "email", "first_name", "last_name", "postcode"}));
    EXPECT_EQ(r.count, 4);
    ASSERT_EQ(r.rows.size(), 4u);
    // Rows compare by their first column first, here the id as text. Ids 1 to 4 have one digit
    // each, so text order is also number order.
    std::sort(r.rows.begin(), r.rows.end()); // the server gives no order without ORDER BY
    EXPECT_EQ(r.rows[0], (Row {text("1"), text("ann@example.org"), text("Ann"), text("Archer"), text("00123")}));
    // A NULL and an empty text stay different values: this email is Null, while the postcode of
    // the next row is text("").
    EXPECT_EQ(r.rows[1][1], Null);
    EXPECT_EQ(r.rows[2][3], text("Müller-Łukasz"));
    EXPECT_EQ(r.rows[2][4], text(""));
    EXPECT_EQ(r.rows[3], (Row {text("4"), text("di@example.org"), text("漢字"), text("O'Neil"), Null}));

    const RunResult view
        = readAllRecords(project(QStringLiteral("brv_contacts"), QStringLiteral("reachable")), m_settings);
    ASSERT_FALSE(view.failure);
    EXPECT_EQ(view.count, 3);
    EXPECT_EQ(view.rows.size(), 3u);

    const RunResult empty
        = readAllRecords(project(QStringLiteral("brv_contacts"), QStringLiteral("empty_list")), m_settings);
    ASSERT_FALSE(empty.failure);
    EXPECT_EQ(empty.columns, names({"email", "first_name"})); // an empty table still names its columns
    EXPECT_EQ(empty.count, 0);
}

TEST_F(OdbcSource, FailuresCarryTheProviderNumbers)
{
    // A wrong password must give the same number whether tables are listed, databases are listed
    // or records are opened.
    SourceFields wrong = project(QStringLiteral("brv_contacts"), QStringLiteral("contacts"));
    wrong.sqlPassword = QStringLiteral("not the password");
    EXPECT_FAILS_WITH(ListTables(wrong, m_settings), ErrorNumber::LoginFailed);
    EXPECT_FAILS_WITH(ListDatabases(wrong, m_settings), ErrorNumber::LoginFailed);
    EXPECT_FAILS_WITH(RecordSource::create(wrong, m_settings)->Open(), ErrorNumber::LoginFailed);

    // A missing database and a missing table give different numbers. "contac" is the beginning of
    // a real name, so a partial match would wrongly succeed.
    EXPECT_FAILS_WITH(ListTables(project(QStringLiteral("no_such_db")), m_settings), ErrorNumber::CannotOpen);
    EXPECT_FAILS_WITH(ListFields(project(QStringLiteral("brv_contacts"), QStringLiteral("contac")), m_settings),
                      ErrorNumber::NoSuchTable);

    // Nothing but an object name is ever sent after FROM.
    EXPECT_FAILS_WITH(
        ListFields(project(QStringLiteral("brv_contacts"), QStringLiteral("contacts; DROP TABLE contacts")),
                   m_settings),
        ErrorNumber::NoSuchTable);
    // Pasted after FROM this would be a valid query with the columns of contacts, so NoSuchTable
    // shows that the whole text was taken as one name.
    EXPECT_FAILS_WITH(
        ListFields(project(QStringLiteral("brv_contacts"), QStringLiteral("contacts WHERE 1=0")), m_settings),
        ErrorNumber::NoSuchTable);
    EXPECT_TRUE(ListFields(project(QStringLiteral("brv_contacts"), QStringLiteral("contacts")), m_settings));

    // A server that does not answer.
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Once the listener is closed the number is known but
    // nobody listens on it.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    SourceFields nobody = project(QStringLiteral("brv_contacts"));
    nobody.sqlServerName = QStringLiteral("127.0.0.1,%1").arg(port);
    EXPECT_FAILS_WITH(ListTables(nobody, m_settings), ErrorNumber::CannotOpen);

    SourceSettings noDriver;
    noDriver.odbcDriver = QStringLiteral("No Such Driver");
    EXPECT_FAILS_WITH(ListTables(project(QStringLiteral("brv_contacts")), noDriver), ErrorNumber::CannotOpen);

    // The flag is set before the call, so an otherwise working listing must end as Cancelled.
    auto cancel = std::make_shared<std::atomic_bool>(true);
    EXPECT_FAILS_WITH(ListTables(project(QStringLiteral("brv_contacts")), m_settings, cancel), ErrorNumber::Cancelled);
}

TEST_F(OdbcSource, ValuesWithConnectionStringCharactersCannotChangeWhatIsOpened)
{
    SourceFields p = project(QStringLiteral("brv_contacts"), QStringLiteral("contacts"));
    // The login succeeds only if every character arrives as written. In a connection string a
    // semicolon ends a value, a closing brace ends a braced one, and outer blanks are easily lost.
    p.sqlUser = QStringLiteral(" brv mailer ");
    p.sqlPassword = QStringLiteral("se;cr}et'\"=x{");
    auto fields = ListFields(p, m_settings);
    ASSERT_TRUE(fields) << fields.error().description.toStdString();
    EXPECT_EQ(fields->size(), 5);

    // A password that tries to add a keyword is only a wrong password.
    p.sqlPassword = QStringLiteral("x;UID=postgres;PWD=") + qEnvironmentVariable("BRV_PG_PASSWORD");
    EXPECT_FAILS_WITH(ListFields(p, m_settings), ErrorNumber::LoginFailed);
}

TEST_F(OdbcSource, AProcedureRunsOnceItsRowsKeptInAPrivateFileUntilClose)
{
    Scratch tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // Temporary files go where TMPDIR says, so a folder of the test's own holds nothing but what
    // this test causes.
    qputenv("TMPDIR", tmp.path().toUtf8());
    const QString connection = OdbcConnectionString(project(QStringLiteral("brv_contacts")), m_settings);
    // Counts the runs so far: next_batch is expected to add one row to batch_log each time it
    // runs. Each call opens a command of its own and passes false, where the procedure below
    // passes true.
    const auto calls = [&]() {
        auto log = openOdbcCommand(connection, QStringLiteral("SELECT count(*) FROM batch_log"), false);
        auto rows = (*log)->records();
        EXPECT_TRUE((*rows)->next().value());
        return (*rows)->value(0).value_or(QString()).toInt();
    };
    const int before = calls();
    {
        auto conn = openOdbcCommand(connection, QStringLiteral("SELECT * FROM next_batch()"), true);
        ASSERT_TRUE(conn) << conn.error().description.toStdString();
        // Counting and then reading would run the procedure twice if each sent the statement. The
        // rows of the first run are kept, and records() reads those.
        auto count = (*conn)->count();
        ASSERT_TRUE(count) << count.error().description.toStdString();
        EXPECT_EQ(*count, 4);
        // Comparing whole lists checks the number of files as well: exactly one is open, with mode
        // 0600.
        EXPECT_EQ(openFilesUnder(tmp.path()), QList<int>({0600})); // the kept rows, for the user alone
        auto rows = (*conn)->records();
        ASSERT_TRUE(rows);
        int n = 0;
        while ((*rows)->next().value()) {
            ++n;
            EXPECT_EQ((*rows)->columns().at(1), QStringLiteral("email"));
            // A NULL must still be Null after its way through the kept file.
            if ((*rows)->value(0) == text("2")) {
                EXPECT_EQ((*rows)->value(1), Null);
            }
        }
        EXPECT_EQ(n, 4);
    }
    // The connection ended with the block above; one more log row than before means that count()
    // and records() shared one run.
    EXPECT_EQ(calls(), before + 1);
    // Both checks are needed: the first finds a deleted file that is still held open, the second a
    // closed file left behind by name.
    EXPECT_TRUE(openFilesUnder(tmp.path()).isEmpty());
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files).isEmpty());
    qputenv("TMPDIR", oldTmp);
}

/*
 * Checks the texts that source settings are turned into, namely connection strings and SQL
 * statements, then name checks, error mapping and reading while other threads list sources. The
 * string tests fill a SourceFields, pass it to a builder and compare the whole result, so one
 * moved blank fails them. The name and error tests run lists of inputs through a single function.
 * The two threaded tests read real files from the test data, and their worker threads are joined
 * at the end of the test body because they report into the running test.
 */
#include "SourceTestUtil.h"
#include "base/Blanks.h"
#include "sources/OdbcSource.h"

#include <atomic>
#include <iconv.h>
#include <thread>

// The provider strings are the contract with the providers: character for character.

namespace {
// Every text value has outer blanks, so an expected string without them shows that the builder
// trims. The password also holds an inner semicolon, which must survive.
SourceFields sqlProject()
{
    SourceFields p;
    p.sourceType = SourceType::SqlServer;
    p.sqlServerName = QStringLiteral("  SRV01\\SQLEXPRESS ");
    p.sqlUser = QStringLiteral(" sa");
    p.sqlPassword = QStringLiteral(" pa;ss ");
    p.sqlDatabase = QStringLiteral(" Contacts ");
    p.sqlTable = QStringLiteral(" dbo.People ");
    return p;
}
} // namespace

TEST(ConnectionString, SqlServerNamesTheDatabaseAndMasterForTheDatabaseList)
{
    // The semicolon inside the password goes into this string unquoted: " pa;ss " becomes
    // "Password=pa;ss;".
    const SourceFields p = sqlProject();
    EXPECT_EQ(BuildConnectionString(p),
              QStringLiteral("Provider=SQLOLEDB; Data Source=SRV01\\SQLEXPRESS; Initial Catalog=Contacts; User ID=sa; "
                             "Password=pa;ss;"));
    // With the second argument true the catalog is master whatever sqlDatabase holds, since the
    // database list is read from sysdatabases.
    EXPECT_EQ(BuildConnectionString(p, true),
              QStringLiteral("Provider=SQLOLEDB; Data Source=SRV01\\SQLEXPRESS; Initial Catalog=master; User ID=sa; "
                             "Password=pa;ss;"));
}

TEST(ConnectionString, AccessEmptyPasswordLeavesNothingAfterTheEqualsSign)
{
    // No password is passed, so accessPassword is empty. The keyword must still be written, and
    // unlike the SQL Server string this one ends without a semicolon.
    SourceFields p = accessProject(QStringLiteral(" C:\\Data\\People.mdb "), QStringLiteral("People"));
    EXPECT_EQ(BuildConnectionString(p),
              QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=C:\\Data\\People.mdb; Jet OLEDB:Database "
                             "Password="));
    // Only the outer blanks go: "  se cret  " becomes "se cret".
    p.accessPassword = QStringLiteral("  se cret  ");
    EXPECT_EQ(BuildConnectionString(p),
              QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=C:\\Data\\People.mdb; Jet OLEDB:Database "
                             "Password=se cret"));
}

TEST(ConnectionString, ExcelAndTextFollowTheHeaderBox)
{
    // Without headers the extended properties need quotes, because HDR=No adds a semicolon inside
    // the value. With headers, as in the next case, HDR is left out and the value stands unquoted.
    EXPECT_EQ(BuildConnectionString(excelProject(QStringLiteral("/lists/book.xls"), QStringLiteral("Sheet1$"), false)),
              QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=/lists/book.xls; Extended "
                             "Properties='Excel 8.0; HDR=No;'; Persist Security Info=False;"));
    SourceFields checked = excelProject(QStringLiteral("/lists/book.xls"), QStringLiteral("Sheet1$"), true);
    checked.excelHasHeaders = 2; // any non-zero check state is checked
    EXPECT_EQ(BuildConnectionString(checked),
              QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=/lists/book.xls; Extended "
                             "Properties=Excel 8.0; Persist Security Info=False;"));
    // The data source is the folder, not the file. The file name comes in later as the table name
    // of the statement.
    EXPECT_EQ(BuildConnectionString(textProject(QStringLiteral("/lists/contacts.csv"), false)),
              QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=/lists; Extended Properties='text; "
                             "HDR=No; FMT=Delimited'"));
    EXPECT_EQ(BuildConnectionString(textProject(QStringLiteral("/lists/contacts.csv"), true)),
              QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=/lists; Extended Properties='text; "
                             "FMT=Delimited'"));
    // The XML string names no file at all, so xmlFile has no effect here.
    EXPECT_EQ(BuildConnectionString(xmlProject(QStringLiteral("/lists/a.xml"))), QStringLiteral("Provider=MSPersist;"));
}

TEST(Statements, EachSourceKind)
{
    SourceFields sql = sqlProject();
    EXPECT_EQ(ListFieldsStatement(sql), QStringLiteral("SELECT * FROM dbo.People"));
    EXPECT_EQ(CountStatement(sql), QStringLiteral("SELECT COUNT(*) FROM dbo.People"));
    EXPECT_EQ(RecordsStatement(sql), QStringLiteral("SELECT * FROM dbo.People"));
    // After trimming, the name ends in ";1" and so counts as a procedure: the statement is the
    // bare name, not a SELECT around it.
    sql.sqlTable = QStringLiteral(" GetMailingList;1 ");
    EXPECT_EQ(ListFieldsStatement(sql), QStringLiteral("GetMailingList;1"));
    EXPECT_EQ(RecordsStatement(sql), QStringLiteral("GetMailingList;1"));
    // A SQL Server name is used as typed, so brackets the user wrote are neither doubled nor
    // removed.
    sql.sqlTable = QStringLiteral("[My Table]");
    EXPECT_EQ(RecordsStatement(sql), QStringLiteral("SELECT * FROM [My Table]"));

    // Access names get no brackets either, even with a blank inside. Only the outer blanks are
    // trimmed.
    const SourceFields access = accessProject(QStringLiteral("a.mdb"), QStringLiteral(" My Table "));
    EXPECT_EQ(ListFieldsStatement(access), QStringLiteral("SELECT * FROM My Table"));
    EXPECT_EQ(CountStatement(access), QStringLiteral("SELECT COUNT(*) FROM My Table"));

    // Excel sheet names are wrapped in brackets after trimming, which keeps the trailing $ inside
    // them.
    const SourceFields excel = excelProject(QStringLiteral("b.xls"), QStringLiteral(" Sheet]1$ "), true);
    EXPECT_EQ(RecordsStatement(excel), QStringLiteral("SELECT * FROM [Sheet]1$]")); // no doubling of "]"
    EXPECT_EQ(CountStatement(excel), QStringLiteral("SELECT COUNT(*) FROM [Sheet]1$]"));

    // The table of a text source is the file name alone, in brackets. The folder is already in the
    // connection string.
    const SourceFields text = textProject(QStringLiteral(" /Lists/contacts.csv "), true);
    EXPECT_EQ(ListFieldsStatement(text), QStringLiteral("SELECT * FROM [contacts.csv]"));
    EXPECT_EQ(CountStatement(text), QStringLiteral("SELECT COUNT(*) FROM [contacts.csv]"));

    // An XML source has no statement, so callers get an empty text.
    EXPECT_TRUE(RecordsStatement(xmlProject(QStringLiteral("a.xml"))).isEmpty());
    EXPECT_EQ(DatabaseListStatement, QStringLiteral("SELECT name FROM sysdatabases ORDER BY name"));
}

TEST(Statements, TextFileNameAndFolder)
{
    EXPECT_EQ(TextFileName(QStringLiteral(" /Lists/contacts.csv ")), QStringLiteral("contacts.csv"));
    // Outer blanks go before the path is split, and the folder comes back without its closing
    // slash.
    EXPECT_EQ(TextFolder(QStringLiteral(" /Lists/contacts.csv ")), QStringLiteral("/Lists"));
    EXPECT_EQ(TextFolder(QStringLiteral("/contacts.csv")), QString()); // the root: the bare drive on Windows
    // With no slash the whole path is the file name and no folder is left.
    EXPECT_EQ(TextFileName(QStringLiteral("contacts.csv")), QStringLiteral("contacts.csv"));
    EXPECT_EQ(TextFolder(QStringLiteral("contacts.csv")), QString());
}

TEST(Statements, TrimmingRemovesSpacesOnly)
{
    EXPECT_EQ(trimBlanks(QStringLiteral("  a b  ")), QStringLiteral("a b"));
    // Tabs stay, so this is narrower than QString::trimmed, which removes all white space.
    EXPECT_EQ(trimBlanks(QStringLiteral("\ta\t")), QStringLiteral("\ta\t"));
    EXPECT_EQ(trimBlanks(QStringLiteral("   ")), QString());
}

TEST(Statements, ProcedureNamesHaveASemicolonNextToLast)
{
    // The name has nine characters and the semicolon is the eighth, next to last.
    EXPECT_TRUE(IsProcedureName(QStringLiteral("GetList;1")));
    // Trailing blanks must be dropped before the check, or the character next to last would be a
    // blank.
    EXPECT_TRUE(IsProcedureName(QStringLiteral("GetList;1  ")));
    EXPECT_FALSE(IsProcedureName(QStringLiteral("GetList;12"))); // a two-digit group does not qualify
    EXPECT_FALSE(IsProcedureName(QStringLiteral("GetList")));
    // A single character has none next to last, so the length must be checked before indexing.
    EXPECT_FALSE(IsProcedureName(QStringLiteral(";")));
}

TEST(OdbcConnectionString, BracesKeepEveryValueWithSyntaxCharactersWhole)
{
    SourceFields p = sqlProject();
    // The trimmed password p;w}d=x holds syntax characters, so it is wrapped in braces and its
    // closing brace is doubled, giving {p;w}}d=x}. The backslash in the server name does not call
    // for braces.
    p.sqlPassword = QStringLiteral(" p;w}d=x ");
    EXPECT_EQ(OdbcConnectionString(p, {}),
              QStringLiteral("Driver={FreeTDS};Server=SRV01\\SQLEXPRESS;Database=Contacts;UID=sa;PWD={p;w}}d=x};"));
    // As in the provider string, the third argument replaces the database with master.
    EXPECT_EQ(OdbcConnectionString(p, {}, true),
              QStringLiteral("Driver={FreeTDS};Server=SRV01\\SQLEXPRESS;Database=master;UID=sa;PWD={p;w}}d=x};"));
    // An opening brace also forces the wrapping but is not doubled: sa{x becomes {sa{x}. A blank
    // inside the database name needs no braces.
    p.sqlUser = QStringLiteral("sa{x");
    p.sqlDatabase = QStringLiteral("Con tacts");
    EXPECT_EQ(
        OdbcConnectionString(p, {}),
        QStringLiteral("Driver={FreeTDS};Server=SRV01\\SQLEXPRESS;Database=Con tacts;UID={sa{x};PWD={p;w}}d=x};"));
    p.sqlUser = QStringLiteral("sa");
    // For FreeTDS the port after the comma moves to a Port key of its own, so no comma is left in
    // Server. With the other driver below, the comma stays and the value is braced.
    p.sqlServerName = QStringLiteral("db.example.org,1500");
    // An empty database drops the whole Database key instead of leaving it without a value.
    p.sqlDatabase.clear();
    EXPECT_EQ(OdbcConnectionString(p, {}),
              QStringLiteral("Driver={FreeTDS};Server=db.example.org;Port=1500;UID=sa;PWD={p;w}}d=x};"));
    // Microsoft's driver reads host,port from Server itself.
    EXPECT_EQ(OdbcConnectionString(p, SourceSettings {QStringLiteral("ODBC Driver 18 for SQL Server")}),
              QStringLiteral("Driver={ODBC Driver 18 for SQL Server};Server={db.example.org,1500};UID=sa;"
                             "PWD={p;w}}d=x};"));
}

TEST(OdbcNames, OnlyObjectNamesReachAStatement)
{
    // Accepted are one to four parts joined by dots, each plain, bracketed or quoted. A closing
    // bracket inside brackets must be doubled, the part between two dots may be empty, and letters
    // beyond ASCII count as letters.
    for (const char* name : {"People", "dbo.People", "[My Table]", "[odd]]name]", "\"quoted\"", "db..People",
                             "srv.db.dbo.People", "#temp", "Kunden_Ä"}) {
        EXPECT_TRUE(isSqlObjectName(QString::fromUtf8(name))) << name;
    }
    // Each of these would change or break a statement it was pasted into: a blank outside
    // brackets, a second command, a comment, an unclosed bracket, a fifth part, or a dot with
    // nothing after it.
    for (const char* name : {"", "My Table", "People; DROP TABLE x", "People WHERE 1=1", "People--", "[open",
                             "a.b.c.d.e", "dbo.", "x)", "People/**/"}) {
        EXPECT_FALSE(isSqlObjectName(QString::fromUtf8(name))) << name;
    }
    EXPECT_TRUE(isSqlProcedureName(QStringLiteral("dbo.GetList;1")));
    // The ending ";1" alone would satisfy IsProcedureName, but the part before it must be an
    // object name too, and this one has a semicolon and blanks.
    EXPECT_FALSE(isSqlProcedureName(QStringLiteral("x;DROP TABLE y;1")));
    // What follows the semicolon must be a digit, although IsProcedureName looks only at where the
    // semicolon stands.
    EXPECT_FALSE(isSqlProcedureName(QStringLiteral("GetList;x")));
}

TEST(OdbcErrors, DriverStatesMapToTheProviderNumbers)
{
    struct Case
    {
        // All records of one failure, in the order given to odbcFailure. A single number has to
        // come out of them.
        QList<OdbcDiagnostic> diags;
        qint32 number;
    };
    // In the second case the database error wins over the login error that follows it. The first
    // two psqlODBC cases share state 08001 and native number 101, so only the message text tells a
    // wrong password from an unknown database. An empty list still maps to CannotOpen.
    const QList<Case> cases = {
        // FreeTDS / SQL Server
        {{{QStringLiteral("28000"), 18456, QStringLiteral("Login failed for user 'sa'.")}}, ErrorNumber::LoginFailed},
        {{{QStringLiteral("42000"), 4060, QStringLiteral("Cannot open database \"x\" requested by the login.")},
          {QStringLiteral("28000"), 18456, QStringLiteral("Login failed for user 'sa'.")}},
         ErrorNumber::CannotOpen},
        {{{QStringLiteral("42S02"), 208, QStringLiteral("Invalid object name 'Peple'.")}}, ErrorNumber::NoSuchTable},
        {{{QStringLiteral("08001"), 0, QStringLiteral("Unable to connect to data source")}}, ErrorNumber::CannotOpen},
        // psqlODBC
        {{{QStringLiteral("08001"), 101,
           QStringLiteral("connection failed: FATAL:  password authentication failed for user \"x\"")}},
         ErrorNumber::LoginFailed},
        {{{QStringLiteral("08001"), 101, QStringLiteral("FATAL:  database \"nope\" does not exist")}},
         ErrorNumber::CannotOpen},
        {{{QStringLiteral("42P01"), 7, QStringLiteral("ERROR: relation \"peple\" does not exist")}},
         ErrorNumber::NoSuchTable},
        {{}, ErrorNumber::CannotOpen},
    };
    for (const Case& c : cases) {
        const Failure f = odbcFailure(c.diags, QStringLiteral("fallback"));
        EXPECT_EQ(hex(f.number), hex(c.number)) << f.description.toStdString();
        // This covers the empty list too, where no driver message exists to describe the failure.
        EXPECT_FALSE(f.description.isEmpty());
    }
}

TEST(RecordSourceRun, ListingsDuringARunNeverTouchTheRunsObjects)
{
    // A run waits between records while the window lists other sources on other threads.
    const SourceFields run
        = accessProject(testDataPath(QStringLiteral("mdb/jackcess_testUnicodeCompV2003.mdb")), QStringLiteral("Table"));
    auto source = RecordSource::create(run);
    // The calls follow the order of a run: open, count, then open the records. ASSERT stops the
    // test where a later call would have nothing to work on.
    ASSERT_TRUE(source->Open());
    ASSERT_EQ(source->CountRecords().value(), 8);
    ASSERT_TRUE(source->OpenRecords());
    QStringList ids;
    std::vector<std::thread> listings;
    while (!source->Eof()) {
        // There are two layers here: value() unwraps the result of the call, and value_or turns a
        // null field into an empty text.
        ids << source->Value(QStringLiteral("ID")).value().value_or(QString());
        // The lambda captures nothing, so the listings can meet the run only in state the library
        // itself shares. With eight records this starts eight threads, each listing three kinds of
        // source while the run moves on.
        listings.emplace_back([] {
            EXPECT_TRUE(ListTables(accessProject(testDataPath(QStringLiteral("mdb/jackcess_testV1997.mdb")), {})));
            EXPECT_TRUE(ListFields(excelProject(testDataPath(QStringLiteral("xls/calamine_issue444.xls")),
                                                QStringLiteral("Sheet1$"), true)));
            EXPECT_TRUE(ListFields(textProject(testDataPath(QStringLiteral("csv/duckdb_people.csv")), true)));
        });
        ASSERT_TRUE(source->MoveNext());
    }
    // The run's source stays open until the last listing has ended, so the listings' clean-up also
    // happens beside it.
    for (std::thread& t : listings) {
        t.join();
    }
    source->Close();
    // Only the set of IDs matters, not the record order. Sorting as text is enough for single
    // digits.
    ids.sort();
    EXPECT_EQ(ids, names({"1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST(RecordSourceRun, ListingsOnManyThreadsWhileOthersAllocate)
{
    // The window lists sources on worker threads while other threads allocate and convert text:
    // starting a reader must never wait on a lock one of them holds.
    const SourceFields excel
        = excelProject(testDataPath(QStringLiteral("xls/calamine_issue444.xls")), QStringLiteral("Sheet1$"), true);
    const SourceFields access = accessProject(testDataPath(QStringLiteral("mdb/jackcess_testV1997.mdb")), {});
    // Both results are taken before any thread starts and serve as the reference for every later
    // listing.
    const auto excelFields = ListFields(excel);
    const auto accessTables = ListTables(access);
    ASSERT_TRUE(excelFields && accessTables);
    ASSERT_FALSE(excelFields->isEmpty());
    ASSERT_FALSE(accessTables->isEmpty());

    std::atomic_bool done {false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 3; ++i) {
        // These threads keep the allocator and iconv busy. The text length varies with k: 499 is
        // repeated 499 % 64 + 1 = 52 times, giving 156 characters.
        busy.emplace_back([&done] {
            while (!done.load()) {
                std::vector<QString> texts;
                for (int k = 0; k < 500; ++k) {
                    texts.push_back(QString::number(k).repeated(k % 64 + 1));
                }
                iconv_t cd = iconv_open("UTF-8", "CP1252");
                // iconv_open reports failure as -1 cast to iconv_t, which must not be passed to
                // iconv_close.
                if (cd != reinterpret_cast<iconv_t>(-1)) {
                    iconv_close(cd);
                }
            }
        });
    }
    std::vector<std::thread> listings;
    for (int i = 0; i < 4; ++i) {
        // Capturing by reference is sound because these threads are joined before the reference
        // results go out of scope. Four threads with four rounds give sixteen comparisons for each
        // source.
        listings.emplace_back([&] {
            for (int round = 0; round < 4; ++round) {
                const auto fields = ListFields(excel);
                // The result is tested before it is dereferenced, so a failed listing prints its
                // description instead of reading a value that is not there.
                EXPECT_TRUE(fields && *fields == *excelFields)
                    << (fields ? fields->join(QLatin1Char(',')) : fields.error().description).toStdString();
                const auto tables = ListTables(access);
                EXPECT_TRUE(tables && *tables == *accessTables)
                    << (tables ? tables->join(QLatin1Char(',')) : tables.error().description).toStdString();
            }
        });
    }
    for (std::thread& t : listings) {
        t.join();
    }
    // The flag is set only after the listings have ended, so the load lasts as long as they do.
    // Joining the busy threads before this would wait forever.
    done.store(true);
    for (std::thread& t : busy) {
        t.join();
    }
}

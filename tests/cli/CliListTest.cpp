/*
 * Checks the `list` command, which prints the databases, tables, fields or records of a project's
 * data source. Each test writes a small project file as text, runs the command inside the test
 * process and compares the exit code and both output streams. DatabaseType in that text picks the
 * kind of source: 0 SQL Server, 1 Access, 2 Excel, 3 text, 4 XML. A code of 2 means the request
 * itself was wrong, and 3 that the source could not be read.
 */
#include "cli/Cli.h"
#include "support/Scratch.h"
#include "support/ScriptedPrompter.h"

#include <QString>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {
struct CliRun
{
    // Starts at a value that none of the tests expects.
    int code = -1;
    QString out;
    QString err;
};

// Puts "list" in front of the arguments and runs without a terminal. Each call has its own
// prompter and result, so nothing carries over except the files on disk.
CliRun list(const QStringList& args)
{
    CliRun r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    ScriptedPrompter prompter;
    r.code = runCli(QStringList {QStringLiteral("list")} + args, out, err, prompter, false);
    return r;
}

// The file name is fixed, so a second project in the same scratch folder takes the place of the
// first. A test has to finish with one before it writes the next.
QString project(const Scratch& s, const QByteArray& body)
{
    return s.write(QStringLiteral("list.brv"), body);
}

// Gives the path as UTF-8 bytes, ready to be joined into the text of a project file.
QByteArray data(const char* relative)
{
    return testDataPath(QLatin1String(relative)).toUtf8();
}
} // namespace

TEST(CliList, FieldsAndTablesOneNamePerLine)
{
    Scratch s;
    const QString text = project(s,
                                 "[CONNECTION]\r\nDatabaseType=3\r\n[TEXT_INFO]\r\nFileName="
                                     + data("csv/duckdb_people.csv") + "\r\nHasColHeaders=1\r\n");
    CliRun r = list({QStringLiteral("fields"), text});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Person\nRegion\n"));
    EXPECT_TRUE(r.err.isEmpty());

    // The project names one sheet, yet the listing shows all of them. A name with a space or an
    // apostrophe is put in single quotes with the apostrophe doubled, so Seamus O'Reilly$ is
    // printed as 'Seamus O''Reilly$'.
    const QString excel
        = project(s,
                  "[CONNECTION]\r\nDatabaseType=2\r\n[EXCEL_INFO]\r\nFileName=" + data("xls/xlrd_namesdemo.xls")
                      + "\r\nSheetName=Sheet3$\r\nHasColHeaders=0\r\n");
    r = list({QStringLiteral("tables"), excel});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("'Seamus O''Reilly$'\nSheet1$\nSheet2$\nSheet3$\n"));
    r = list({excel, QStringLiteral("fields")}); // the kind comes first
    EXPECT_EQ(r.code, 2);
}

// Only the number and the space after it are compared, which leaves the wording of the message
// free to change. A wrong password and a missing file must give different numbers.
TEST(CliList, ProviderFailurePrintsItsNumberAndExitsThree)
{
    Scratch s;
    const QString access = project(s,
                                   "[CONNECTION]\r\nDatabaseType=1\r\n[ACCESS_INFO]\r\nDatabaseName="
                                       + data("mdb/mdbreader_V2003_with-password.mdb") + "\r\nPass=wrong\r\n");
    CliRun r = list({QStringLiteral("tables"), access});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("0x80040E4D "))) << r.err.toStdString();

    // file() is used only for its path here; the CSV is never written, so the project is valid but
    // its source is absent.
    const QString missing = project(s,
                                    "[CONNECTION]\r\nDatabaseType=3\r\n[TEXT_INFO]\r\nFileName="
                                        + s.file(QStringLiteral("gone.csv")).toUtf8() + "\r\nHasColHeaders=1\r\n");
    r = list({QStringLiteral("fields"), missing});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("0x80040E37 "))) << r.err.toStdString();
}

TEST(CliList, UsageErrors)
{
    Scratch s;
    const QString xml = project(
        s, "[CONNECTION]\r\nDatabaseType=4\r\n[XML_INFO]\r\nFileName=" + data("xml/msdocs_shippers.xml") + "\r\n");
    // The listing of fields works, which shows that the project is good and that the refusals
    // after it come from the kind asked for.
    EXPECT_EQ(list({QStringLiteral("fields"), xml}).out, QStringLiteral("ShipperID\nCompanyName\nPhone\n"));
    EXPECT_EQ(list({QStringLiteral("tables"), xml}).code, 2); // an XML source has no table list
    EXPECT_EQ(list({QStringLiteral("databases"), xml}).code, 2);
    // A missing project file is a usage error, 2, while a missing source file named by a good
    // project gives 3.
    EXPECT_EQ(list({QStringLiteral("fields"), s.file(QStringLiteral("none.brv"))}).code, 2);
    EXPECT_EQ(list({QStringLiteral("columns"), xml}).code, 2);
    EXPECT_EQ(list({}).code, 2);
}

TEST(CliList, SqlServerThroughTheDriverOfTheSettingsFile)
{
    if (qEnvironmentVariableIsEmpty("BRV_PG_PORT")) {
        GTEST_SKIP() << "BRV_PG_PORT is not set: run through ./test.sh (scripts/with-services.sh starts PostgreSQL)";
    }
    Scratch s;
    const QString app = s.makeAppFolder();
    // The ODBC driver is read from the settings in the program folder, so both calls below must
    // pass --app-folder. It is accepted before the kind as well as after the project.
    s.write(app + QStringLiteral("Brevanto.ini"), "[SQL_SERVER]\r\nOdbcDriver=PostgreSQL Unicode\r\n");
    // Host and port are joined by a comma, the form SQL Server uses for a server name.
    const QByteArray server = qgetenv("BRV_PG_HOST") + ',' + qgetenv("BRV_PG_PORT");
    const QString sql = project(s,
                                "[CONNECTION]\r\nDatabaseType=0\r\n[SQL_INFO]\r\nServerName=" + server
                                    + "\r\nUser=" + qgetenv("BRV_PG_USER") + "\r\nPass=" + qgetenv("BRV_PG_PASSWORD")
                                    + "\r\nDatabaseName=brv_contacts\r\nTableName=reachable\r\n");
    CliRun r = list({QStringLiteral("--app-folder"), app, QStringLiteral("databases"), sql});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Matches the name as a whole line, either first or after a line break, so a longer name that
    // merely ends the same way does not pass.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nbrv_contacts\n"))
                || r.out.startsWith(QStringLiteral("brv_contacts\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("master\n")));
    r = list({QStringLiteral("fields"), sql, QStringLiteral("--app-folder"), app});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("id\nemail\nfirst_name\n"));
}

TEST(CliList, RecordsAsCommaSeparatedTextNullsEmptyAndEmptyTextQuoted)
{
    Scratch s;
    // Ann's note is a quoted empty text and Bob's name is missing altogether, and the output must
    // keep the two apart. The note 5'7" holds a quote, so it comes out quoted with that quote
    // doubled: "5'7""".
    const QString file = s.write(QStringLiteral("people.csv"),
                                 "Email,Name,Name,Note\r\n"
                                 "ann@example.org,Ann,Lee,\"\"\r\n"
                                 "bob@example.org,,\"Brown, Bob\",5'7\"\r\n");
    const QString text = project(
        s, "[CONNECTION]\r\nDatabaseType=3\r\n[TEXT_INFO]\r\nFileName=" + file.toUtf8() + "\r\nHasColHeaders=1\r\n");
    CliRun r = list({QStringLiteral("records"), text});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The header as listed (the repeated name made distinct); a Null empty, an empty text "".
    EXPECT_EQ(r.out,
              QStringLiteral("Email,Name,Name1,Note\r\n"
                             "ann@example.org,Ann,Lee,\"\"\r\n"
                             "bob@example.org,,\"Brown, Bob\",\"5'7\"\"\"\r\n"));
    EXPECT_TRUE(r.err.isEmpty());
}

// The same stored bytes are read twice. B1 E0 C2 EB are four characters in code page 1252 and two
// in 936, so only the setting changes the text.
TEST(CliList, RecordsOfAnAccess97DatabaseInTheCodePageOfTheSettings)
{
    Scratch s;
    const QString app = s.makeAppFolder();
    const QString access = project(s,
                                   "[CONNECTION]\r\nDatabaseType=1\r\n[ACCESS_INFO]\r\nDatabaseName="
                                       + data("mdb/ucanaccess_charsetGBK.mdb") + "\r\nTableName=table1\r\n");
    CliRun r = list({QStringLiteral("--app-folder"), app, QStringLiteral("records"), access});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("ID,field1\r\n2,GBK±àÂë\r\n")); // as the database declares: 1252
    // Written between the two calls, because the settings are read anew on each run.
    s.write(app + QStringLiteral("Brevanto.ini"), "[ACCESS]\r\nCodePage=936\r\n");
    r = list({QStringLiteral("--app-folder"), app, QStringLiteral("records"), access});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("ID,field1\r\n2,GBK编码\r\n"));
}

TEST(CliList, RecordsThatCannotBeReadExitThree)
{
    Scratch s;
    const QString file = s.write(QStringLiteral("open.csv"), "a\r\nx\r\n\"never closed\r\n");
    const QString text = project(
        s, "[CONNECTION]\r\nDatabaseType=3\r\n[TEXT_INFO]\r\nFileName=" + file.toUtf8() + "\r\nHasColHeaders=1\r\n");
    CliRun r = list({QStringLiteral("records"), text});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, QStringLiteral("a\r\nx\r\n")); // the records before the fault
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("0x80004005 "))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("line 3"))) << r.err.toStdString();
}

/*
 * Drives DataSourcePanelLogic with scripted answers and turns the event loop by hand, since its
 * listings run in the background and come back as events. A CascadeCase holds steps, run in order
 * with settle after each, and the state they must leave in lists, texts, field map, error log and
 * problem(); what a case does not name must be empty. The tests after the two tables of cases look
 * at moments between event-loop turns: bursts of keys, overtaken results, a project load, restore
 * and the server scan.
 */
#include "sources/DataSourcePanelLogic.h"

#include "SourceTestUtil.h"
#include "base/AppFolder.h"
#include "logs/ErrorLog.h"
#include "sources/BackgroundWork.h"
#include "support/ScriptedPrompter.h"
#include "support/SqlBrowserResponder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>
#include <map>

// The step-1 panel without a window: the cascade of refreshes, its coalescing while the user types,
// Browse, the server scan, and what reaches the error log. Real files from tests/data, the
// PostgreSQL server of scripts/with-services.sh for the SQL Server rows, SQL Server Browsers on
// loopback for the scan.

namespace {

using Input = DataSourcePanelLogic::Input;
using List = DataSourcePanelLogic::List;
using Edit = DataSourcePanelLogic::Edit;
using namespace std::chrono_literals;

// The checks that walk through the lists use this vector, so a list that is missing here is not
// checked by them.
const std::vector<List> AllLists {List::Servers,      List::Databases,   List::SqlTables,
                                  List::AccessTables, List::ExcelSheets, List::FieldMap};

// Turns the event loop until the panel has settled (a guard against a hang, not a time limit of
// the behaviour under test).
bool settle(DataSourcePanelLogic& logic)
{
    // Two minutes, in milliseconds. The loop ends as soon as the panel has settled, so only a hang
    // takes that long, and then the result is false.
    const QDeadlineTimer deadline(120000);
    while (!logic.isSettled() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // One more turn handles what was still queued when the panel settled, such as a whenSettled
    // callback. Such an event may start new work, so isSettled is asked again for the result.
    QCoreApplication::processEvents();
    return logic.isSettled();
}

// The procedures of the error log's entries, in order.
QStringList loggedProcedures()
{
    QStringList procedures;
    QFile f(errorLogPath());
    // A log that cannot be opened, such as one that was never written, counts as having no
    // entries.
    if (!f.open(QIODevice::ReadOnly)) {
        return procedures;
    }
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"))) {
        // Entries have columns of fixed width: the module takes 20 characters from position 29 and
        // the procedure the 30 after it. For a line that ends earlier mid() gives an empty string,
        // so blank and short lines drop out here.
        if (line.mid(29, 20).trimmed() == QLatin1String("basMain")) {
            procedures << line.mid(49, 30).trimmed();
        }
    }
    return procedures;
}

QString xls(const char* name)
{
    return testDataPath(QStringLiteral("xls/") + QLatin1String(name));
}
QString mdb(const char* name)
{
    return testDataPath(QStringLiteral("mdb/") + QLatin1String(name));
}
QString csv(const char* name)
{
    return testDataPath(QStringLiteral("csv/") + QLatin1String(name));
}
QString xml(const char* name)
{
    return testDataPath(QStringLiteral("xml/") + QLatin1String(name));
}

bool haveServer()
{
    // The port alone decides whether there is a server. Host, user and password are read without a
    // check and are empty strings if their variables are not set.
    return !qEnvironmentVariableIsEmpty("BRV_PG_PORT");
}
QString pgServer()
{
    // SQL Server addresses put a comma, not a colon, between host and port.
    return qEnvironmentVariable("BRV_PG_HOST") + QLatin1Char(',') + qEnvironmentVariable("BRV_PG_PORT");
}
QString pgUser()
{
    return qEnvironmentVariable("BRV_PG_USER");
}
QString pgPassword()
{
    return qEnvironmentVariable("BRV_PG_PASSWORD");
}

// The common ground of the table-driven and the single tests: a scratch folder, a prompter and the
// logic under test, made anew for each test.
class PanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scratch.makeAppFolder();
        SourceSettings settings;
        // The SQL Server rows talk to PostgreSQL, so its ODBC driver has to be set before a test
        // starts its first listing.
        settings.odbcDriver = QStringLiteral("PostgreSQL Unicode");
        logic.setSourceSettings(settings);
    }

    // Members are destroyed in reverse order, so the logic goes first, while the prompter and the
    // scratch folder still exist.
    Scratch scratch;
    ScriptedPrompter prompter;
    DataSourcePanelLogic logic;
};

// --- the cascade, as a table of cases ------------------------------------------------------------

struct Context
{
    // These are references into the running test, so a Context must not be kept beyond it.
    DataSourcePanelLogic& logic;
    ScriptedPrompter& prompter;
    const Scratch& scratch;
};
using Step = std::function<void(Context&)>;

// The case tables are built before a fixture exists. A function like this one therefore only packs
// up what to do, and the panel is touched when CascadeTest calls the returned Step.
Step chooseType(SourceType type)
{
    return [type](Context& c) { c.logic.selectSourceType(type); };
}
// Browse to `file` (a function: some files are written by the test first).
Step browseTo(SourceType type, std::function<QString(const Scratch&)> file)
{
    return [type, file](Context& c) {
        // The answer has to be queued first, because browse asks the prompter for it within the
        // call. `file` is called here and not when the case is built, since it needs the scratch
        // folder of the running test.
        c.prompter.setNextFileName(file(c.scratch));
        c.logic.browse(type, c.prompter);
    };
}
Step browseTo(SourceType type, const QString& file)
{
    return browseTo(type, [file](const Scratch&) { return file; });
}
Step cancelBrowse(SourceType type)
{
    // No file name is queued, and the prompter takes that as Cancel.
    return [type](Context& c) { c.logic.browse(type, c.prompter); };
}
// Key by key, without a pause: one listing at the end.
Step type(Input input, std::function<QString()> text)
{
    return [input, text](Context& c) {
        // The text is fetched when the step runs, which lets a case use environment variables.
        // Typing "abc" sets "a", "ab" and "abc"; an empty text sets nothing at all.
        const QString t = text();
        for (qsizetype i = 1; i <= t.size(); ++i) {
            c.logic.setText(input, t.left(i), Edit::Typed);
        }
    };
}
Step type(Input input, const char* text)
{
    return type(input, [text] { return QString::fromUtf8(text); });
}
// Key by key, pausing after each one until its listing has returned: one listing per key.
Step typeSlowly(Input input, std::function<QString()> text)
{
    return [input, text](Context& c) {
        const QString t = text();
        for (qsizetype i = 1; i <= t.size(); ++i) {
            c.logic.setText(input, t.left(i), Edit::Typed);
            // The result is not looked at here; CascadeTest settles once more after the step and
            // stops the test if that fails.
            settle(c.logic);
        }
    };
}
Step pick(Input input, std::function<QString()> text)
{
    // A pick sets the whole text at once and starts its listing without the wait for a typing
    // pause.
    return [input, text](Context& c) { c.logic.setText(input, text(), Edit::Picked); };
}
Step pick(Input input, const char* text)
{
    return pick(input, [text] { return QString::fromUtf8(text); });
}
Step tick(Input input, bool on)
{
    return [input, on](Context& c) { c.logic.setChecked(input, on); };
}
Step mapRole(Role role, const char* column)
{
    return [role, column](Context& c) { c.logic.setFieldMapText(role, QString::fromUtf8(column)); };
}
// The login of the SQL Server rows.
Step sqlLogin()
{
    return [](Context& c) {
        // The three boxes are filled without settling in between, so the refresh that follows the
        // pause sees the complete login and not a half-filled one.
        c.logic.setText(Input::SqlServerName, pgServer(), Edit::Typed);
        c.logic.setText(Input::SqlUser, pgUser(), Edit::Typed);
        c.logic.setText(Input::SqlPassword, pgPassword(), Edit::Typed);
    };
}

struct ListState
{
    std::vector<const char*> entries;
    bool enabled = true;
    bool exact = true; // else the list holds at least these entries
};

// For lists that may hold more than the test knows of, such as the databases of a server. The list
// must still be enabled.
ListState holds(std::vector<const char*> entries)
{
    return ListState {std::move(entries), true, false};
}
// `exact` keeps its default of true, so a list compared with this must hold nothing at all.
const ListState EmptyDisabled {{}, false};

// A case spells out only what differs from an empty panel. The cases use designated initialisers,
// which C++ accepts only in the order of these declarations, so moving a field means reordering
// the cases.
struct CascadeCase
{
    const char* name;
    std::vector<Step> steps;
    std::map<List, ListState> lists = {}; // a list not named is empty and disabled (servers: enabled)
    std::map<Input, std::function<QString(const Scratch&)>> texts = {}; // a text not named is empty
    std::vector<const char*> logged = {}; // the procedures of the error-log entries
    bool failed = false; // the last refresh failed: the status bar says why
    // A role that is not named must have an empty text, which is how cases show that a refresh
    // forgot a mapping.
    std::map<Role, const char*> mapped = {};
    bool needsServer = false;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. Without
// it the raw bytes of the struct would be printed.
void PrintTo(const CascadeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::function<QString(const Scratch&)> is(const QString& text)
{
    return [text](const Scratch&) { return text; };
}
std::function<QString(const Scratch&)> is(const char* text)
{
    return is(QString::fromUtf8(text));
}
// Gives the path without writing a file. It serves both for files that must be missing and as the
// expected text for a file that `written` has made.
std::function<QString(const Scratch&)> inScratch(const char* name)
{
    return [name](const Scratch& s) { return s.file(QLatin1String(name)); };
}
// The file is written on each call of the returned function. It belongs in the steps for that
// reason; the expected texts use inScratch, which leaves the file alone.
std::function<QString(const Scratch&)> written(const char* name, QByteArray bytes)
{
    return [name, bytes](const Scratch& s) { return s.write(QLatin1String(name), bytes); };
}

// PanelTest is a plain fixture because TEST_F uses it too, so the parameter comes in through
// WithParamInterface.
class CascadeTest : public PanelTest, public ::testing::WithParamInterface<CascadeCase>
{
};

TEST_P(CascadeTest, ListsTextsAndErrorLogAsTheRefreshesOfTheFinalValuesLeaveThem)
{
    const CascadeCase& c = GetParam();
    if (c.needsServer && !haveServer()) {
        GTEST_SKIP() << "BRV_PG_PORT is not set: run through scripts/with-services.sh";
    }
    Context context {logic, prompter, scratch};
    for (const Step& step : c.steps) {
        step(context);
        // Each step starts on a settled panel. Keys typed within one step can therefore merge into
        // one listing, but two steps cannot.
        ASSERT_TRUE(settle(logic));
    }

    for (List list : AllLists) {
        const auto found = c.lists.find(list);
        const ListState want = found != c.lists.end() ? found->second
            : list == List::Servers                   ? ListState {{}, true}
                                                      : EmptyDisabled;
        const QStringList entries = logic.entries(list);
        // An exact list is compared with its order. Otherwise only the presence of each named
        // entry counts, and further entries are accepted.
        if (want.exact) {
            QStringList expected;
            for (const char* e : want.entries) {
                expected << QString::fromUtf8(e);
            }
            EXPECT_EQ(entries, expected) << "list " << static_cast<int>(list);
        } else {
            for (const char* e : want.entries) {
                EXPECT_TRUE(entries.contains(QString::fromUtf8(e))) << "list " << static_cast<int>(list) << " " << e;
            }
        }
        EXPECT_EQ(logic.isEnabled(list), want.enabled) << "list " << static_cast<int>(list);
    }
    // The inputs are written out by hand, so a new text box is checked only once it is added here.
    // The header ticks are set through setChecked and have no text to compare.
    for (Input input : {Input::SqlServerName, Input::SqlUser, Input::SqlPassword, Input::SqlDatabase, Input::SqlTable,
                        Input::AccessFile, Input::AccessPassword, Input::AccessTable, Input::ExcelFile,
                        Input::ExcelSheet, Input::TextFile, Input::XmlFile}) {
        const auto found = c.texts.find(input);
        const QString want = found != c.texts.end() ? found->second(scratch) : QString();
        EXPECT_EQ(logic.text(input), want) << "input " << static_cast<int>(input);
    }
    // The casts rely on the roles being numbered from 0 to RoleCount - 1 without a gap.
    for (int r = 0; r < RoleCount; ++r) {
        const auto found = c.mapped.find(static_cast<Role>(r));
        EXPECT_EQ(logic.fieldMapText(static_cast<Role>(r)),
                  found != c.mapped.end() ? QString::fromUtf8(found->second) : QString())
            << "role " << r;
    }
    QStringList logged;
    for (const char* p : c.logged) {
        logged << QString::fromUtf8(p);
    }
    // Number and order of the entries count, so a failure logged twice, or one that should not be
    // logged at all, fails the case as well.
    EXPECT_EQ(loggedProcedures(), logged);
    // This works in both directions: a case marked `failed` needs a message, and a case not marked
    // must have none.
    EXPECT_EQ(logic.problem().isEmpty(), !c.failed) << logic.problem().toStdString();
}

// The same eight columns of calamine_issue444.xls, seen with the header tick on and, in Numbered8,
// with it off.
const std::vector<const char*> IssueColumns {"0", "First Name", "Last Name", "Gender", "Country", "Age", "Date", "Id"};
const std::vector<const char*> Numbered8 {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"};

// What is not there, be it a file, a sheet or a table, fails without a log entry, as does a
// refused password. A source that is there but cannot be read, such as an empty text file or XML
// that is no recordset, is logged once as PopulateFields. Where the header tick is set after a
// role was mapped to F3 or F1, that mapping must be gone, while file, sheet and sheet list stay.
// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, CascadeTest,
    ::testing::Values(
        CascadeCase {.name = "ExcelBrowseListsTheSheets",
                     .steps
                     = {chooseType(SourceType::Excel), browseTo(SourceType::Excel, xls("calamine_issue444.xls"))},
                     .lists = {{List::ExcelSheets, {{"Sheet1$"}}}},
                     .texts = {{Input::ExcelFile, is(xls("calamine_issue444.xls"))}}},
        CascadeCase {.name = "ExcelSheetPickedListsNumberedColumns",
                     .steps = {chooseType(SourceType::Excel), browseTo(SourceType::Excel, xls("calamine_issue444.xls")),
                               pick(Input::ExcelSheet, "Sheet1$")},
                     .lists = {{List::ExcelSheets, {{"Sheet1$"}}}, {List::FieldMap, {Numbered8}}},
                     .texts
                     = {{Input::ExcelFile, is(xls("calamine_issue444.xls"))}, {Input::ExcelSheet, is("Sheet1$")}}},
        CascadeCase {
            .name = "HeaderTickRefreshesOnlyTheFieldMap",
            .steps = {chooseType(SourceType::Excel), browseTo(SourceType::Excel, xls("calamine_issue444.xls")),
                      pick(Input::ExcelSheet, "Sheet1$"), mapRole(Role::To, "F3"), tick(Input::ExcelHasHeaders, true)},
            .lists = {{List::ExcelSheets, {{"Sheet1$"}}}, {List::FieldMap, {IssueColumns}}},
            .texts = {{Input::ExcelFile, is(xls("calamine_issue444.xls"))}, {Input::ExcelSheet, is("Sheet1$")}}},
        CascadeCase {.name = "ExcelSheetTypedThatDoesNotExistIsNotLogged",
                     .steps = {chooseType(SourceType::Excel), browseTo(SourceType::Excel, xls("calamine_issue444.xls")),
                               type(Input::ExcelSheet, "Sheet9$")},
                     .lists = {{List::ExcelSheets, {{"Sheet1$"}}}},
                     .texts
                     = {{Input::ExcelFile, is(xls("calamine_issue444.xls"))}, {Input::ExcelSheet, is("Sheet9$")}},
                     .failed = true},
        // Its sheet names still read; the cells of its sheets do not.
        CascadeCase {.name = "DamagedWorkbookListsItsSheetsItsColumnsFailLogged",
                     .steps = {chooseType(SourceType::Excel),
                               browseTo(SourceType::Excel, xls("damaged_namesdemo_freexl_fault.xls")),
                               pick(Input::ExcelSheet, "date_coercion$")},
                     .lists = {{List::ExcelSheets,
                                {{"date_coercion$", "guess_max$", "guess_me$", "logical_coercion$", "numeric_coercion$",
                                  "smorgasbord$", "text_coercion$"}}}},
                     .texts = {{Input::ExcelFile, is(xls("damaged_namesdemo_freexl_fault.xls"))},
                               {Input::ExcelSheet, is("date_coercion$")}},
                     .logged = {"PopulateFields"},
                     .failed = true},
        CascadeCase {.name = "BrowseCancelledKeepsTheNameAndRefreshesForIt",
                     .steps = {chooseType(SourceType::Excel), browseTo(SourceType::Excel, xls("calamine_issue444.xls")),
                               pick(Input::ExcelSheet, "Sheet1$"), cancelBrowse(SourceType::Excel)},
                     .lists = {{List::ExcelSheets, {{"Sheet1$"}}}},
                     .texts = {{Input::ExcelFile, is(xls("calamine_issue444.xls"))}}},
        CascadeCase {.name = "BrowseCancelledWithAnEmptyBoxListsNothing",
                     .steps = {chooseType(SourceType::Excel), cancelBrowse(SourceType::Excel)}},
        CascadeCase {
            .name = "AccessTablesThenColumns",
            .steps = {chooseType(SourceType::Access), browseTo(SourceType::Access, mdb("jackcess_testV1997.mdb")),
                      pick(Input::AccessTable, "Table1")},
            .lists = {{List::AccessTables, {{"Table1", "Table2", "Table3", "Table4"}}},
                      {List::FieldMap, {{"A", "B", "C", "D", "E", "F", "G", "H", "I"}}}},
            .texts = {{Input::AccessFile, is(mdb("jackcess_testV1997.mdb"))}, {Input::AccessTable, is("Table1")}}},
        CascadeCase {.name = "AccessWrongPasswordsAreNotLoggedTheRightOneLists",
                     .steps = {chooseType(SourceType::Access),
                               browseTo(SourceType::Access, mdb("mdbreader_V2003_with-password.mdb")),
                               typeSlowly(Input::AccessPassword, [] { return QStringLiteral("password"); })},
                     .lists = {{List::AccessTables, holds({"Table1"})}},
                     .texts = {{Input::AccessFile, is(mdb("mdbreader_V2003_with-password.mdb"))},
                               {Input::AccessPassword, is("password")}}},
        CascadeCase {.name = "AccessFileThatIsMissingIsNotLogged",
                     .steps = {chooseType(SourceType::Access), browseTo(SourceType::Access, inScratch("none.mdb"))},
                     .texts = {{Input::AccessFile, inScratch("none.mdb")}},
                     .failed = true},
        CascadeCase {
            .name = "AccessTableTypedThatDoesNotExistIsNotLogged",
            .steps = {chooseType(SourceType::Access), browseTo(SourceType::Access, mdb("jackcess_testV1997.mdb")),
                      type(Input::AccessTable, "Tabel1")},
            .lists = {{List::AccessTables, {{"Table1", "Table2", "Table3", "Table4"}}}},
            .texts = {{Input::AccessFile, is(mdb("jackcess_testV1997.mdb"))}, {Input::AccessTable, is("Tabel1")}},
            .failed = true},
        CascadeCase {.name = "TextWithoutHeadersNumbersTheColumns",
                     .steps
                     = {chooseType(SourceType::TextCsv), browseTo(SourceType::TextCsv, csv("duckdb_people.csv"))},
                     .lists = {{List::FieldMap, {{"F1", "F2"}}}},
                     .texts = {{Input::TextFile, is(csv("duckdb_people.csv"))}}},
        CascadeCase {.name = "TextHeaderTickNamesTheColumnsAndForgetsTheMapping",
                     .steps
                     = {chooseType(SourceType::TextCsv), browseTo(SourceType::TextCsv, csv("duckdb_people.csv")),
                        mapRole(Role::To, "F1"), tick(Input::TextHasHeaders, true), mapRole(Role::Other5, "Region")},
                     .lists = {{List::FieldMap, {{"Person", "Region"}}}},
                     .texts = {{Input::TextFile, is(csv("duckdb_people.csv"))}},
                     .mapped = {{Role::Other5, "Region"}}},
        CascadeCase {.name = "TextFileThatIsMissingIsNotLogged",
                     .steps
                     = {chooseType(SourceType::TextCsv), browseTo(SourceType::TextCsv, inScratch("missing.csv"))},
                     .texts = {{Input::TextFile, inScratch("missing.csv")}},
                     .failed = true},
        CascadeCase {.name = "EmptyTextFileIsLogged",
                     .steps
                     = {chooseType(SourceType::TextCsv), browseTo(SourceType::TextCsv, written("empty.csv", ""))},
                     .texts = {{Input::TextFile, inScratch("empty.csv")}},
                     .logged = {"PopulateFields"},
                     .failed = true},
        CascadeCase {.name = "HeaderOnlyListFillsAndEnablesTheFieldMap",
                     .steps = {chooseType(SourceType::TextCsv), tick(Input::TextHasHeaders, true),
                               browseTo(SourceType::TextCsv, written("header.csv", "Email,Name\r\n"))},
                     .lists = {{List::FieldMap, {{"Email", "Name"}}}},
                     .texts = {{Input::TextFile, inScratch("header.csv")}}},
        CascadeCase {.name = "XmlColumns",
                     .steps = {chooseType(SourceType::Xml), browseTo(SourceType::Xml, xml("msdocs_shippers.xml"))},
                     .lists = {{List::FieldMap, {{"ShipperID", "CompanyName", "Phone"}}}},
                     .texts = {{Input::XmlFile, is(xml("msdocs_shippers.xml"))}}},
        CascadeCase {.name = "XmlThatIsNoRecordsetIsLogged",
                     .steps = {chooseType(SourceType::Xml),
                               browseTo(SourceType::Xml, written("plain.xml", "<root><a/></root>"))},
                     .texts = {{Input::XmlFile, inScratch("plain.xml")}},
                     .logged = {"PopulateFields"},
                     .failed = true},
        CascadeCase {.name = "ChoosingATypeEmptiesEveryGroup",
                     .steps = {chooseType(SourceType::Excel), browseTo(SourceType::Excel, xls("calamine_issue444.xls")),
                               pick(Input::ExcelSheet, "Sheet1$"), tick(Input::ExcelHasHeaders, true),
                               chooseType(SourceType::SqlServer), type(Input::SqlServerName, "db1"),
                               type(Input::SqlUser, "sa"), chooseType(SourceType::Excel)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Like the two functions after it, this gives an expected text that is read from the environment
// when a case is checked, not when the table is built.
std::function<QString(const Scratch&)> server()
{
    return [](const Scratch&) { return pgServer(); };
}
std::function<QString(const Scratch&)> user()
{
    return [](const Scratch&) { return pgUser(); };
}
std::function<QString(const Scratch&)> password()
{
    return [](const Scratch&) { return pgPassword(); };
}

// The lists are compared with holds, because the server may have more databases, tables and
// columns than these. Without a password nothing is listed, and that is no failure. A typed
// database name the server does not know fails without a log entry and leaves the database list in
// place. Picking the server name again, even the same one, empties database, table and field map
// but keeps the login, so the databases are listed anew.
INSTANTIATE_TEST_SUITE_P(
    SqlServer, CascadeTest,
    ::testing::Values(
        CascadeCase {.name = "PasswordTypedKeyByKeyFailedLoginsAreNotLogged",
                     .steps = {type(Input::SqlServerName, [] { return pgServer(); }),
                               type(Input::SqlUser, [] { return pgUser(); }),
                               typeSlowly(Input::SqlPassword, [] { return pgPassword(); })},
                     .lists = {{List::Databases, holds({"brv_contacts", "brv_empty", "master"})}},
                     .texts
                     = {{Input::SqlServerName, server()}, {Input::SqlUser, user()}, {Input::SqlPassword, password()}},
                     .needsServer = true},
        CascadeCase {.name = "AnEmptyPasswordNeverLists",
                     .steps = {type(Input::SqlServerName, [] { return pgServer(); }),
                               type(Input::SqlUser, [] { return pgUser(); }), pick(Input::SqlDatabase, "brv_contacts"),
                               pick(Input::SqlTable, "contacts")},
                     .texts = {{Input::SqlServerName, server()},
                               {Input::SqlUser, user()},
                               {Input::SqlDatabase, is("brv_contacts")},
                               {Input::SqlTable, is("contacts")}},
                     .needsServer = true},
        CascadeCase {.name = "TablesViewsAndProceduresThenColumns",
                     .steps = {sqlLogin(), pick(Input::SqlDatabase, "brv_contacts"), pick(Input::SqlTable, "contacts")},
                     .lists = {{List::Databases, holds({"brv_contacts"})},
                               {List::SqlTables, holds({"contacts", "reachable"})},
                               {List::FieldMap, holds({"email", "first_name"})}},
                     .texts = {{Input::SqlServerName, server()},
                               {Input::SqlUser, user()},
                               {Input::SqlPassword, password()},
                               {Input::SqlDatabase, is("brv_contacts")},
                               {Input::SqlTable, is("contacts")}},
                     .needsServer = true},
        CascadeCase {.name = "ADatabaseTheServerDoesNotKnowIsNotLogged",
                     .steps = {sqlLogin(), type(Input::SqlDatabase, "no_such_db")},
                     .lists = {{List::Databases, holds({"brv_contacts"})}},
                     .texts = {{Input::SqlServerName, server()},
                               {Input::SqlUser, user()},
                               {Input::SqlPassword, password()},
                               {Input::SqlDatabase, is("no_such_db")}},
                     .failed = true,
                     .needsServer = true},
        CascadeCase {.name = "ANewServerNameForgetsDatabaseTableAndMap",
                     .steps = {sqlLogin(), pick(Input::SqlDatabase, "brv_contacts"), pick(Input::SqlTable, "contacts"),
                               mapRole(Role::To, "email"), pick(Input::SqlServerName, [] { return pgServer(); })},
                     .lists = {{List::Databases, holds({"brv_contacts"})}},
                     .texts
                     = {{Input::SqlServerName, server()}, {Input::SqlUser, user()}, {Input::SqlPassword, password()}},
                     .needsServer = true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the rest of the panel ---------------------------------------------------------------------

TEST_F(PanelTest, FieldMapCodesEmptyEnableAndDisableAllNineLists)
{
    logic.selectSourceType(SourceType::TextCsv);
    prompter.setNextFileName(csv("duckdb_people.csv"));
    logic.browse(SourceType::TextCsv, prompter);
    ASSERT_TRUE(settle(logic));
    // Gives the role a text that has to survive disabling, enabling and the unknown code, and to
    // go only with code 1.
    logic.setFieldMapText(Role::Other2, QStringLiteral("F2"));
    ASSERT_TRUE(logic.isEnabled(List::FieldMap));

    // The argument is a code: 1 empties entries and texts, 2 enables, 3 disables. Disabling comes
    // first and emptying last, so that each effect can be seen on a list that still has its two
    // entries.
    logic.SetFieldMapCombos(3);
    EXPECT_FALSE(logic.isEnabled(List::FieldMap));
    EXPECT_EQ(logic.entries(List::FieldMap), names({"F1", "F2"})); // disabling keeps the entries
    logic.SetFieldMapCombos(2);
    EXPECT_TRUE(logic.isEnabled(List::FieldMap));
    logic.SetFieldMapCombos(7); // no such code: nothing happens
    EXPECT_TRUE(logic.isEnabled(List::FieldMap));
    EXPECT_EQ(logic.fieldMapText(Role::Other2), QStringLiteral("F2"));
    logic.SetFieldMapCombos(1);
    EXPECT_TRUE(logic.entries(List::FieldMap).isEmpty());
    EXPECT_TRUE(logic.fieldMapText(Role::Other2).isEmpty());
    EXPECT_TRUE(logic.isEnabled(List::FieldMap)); // emptying leaves the state as it was
}

TEST_F(PanelTest, BrowseAsksTheFileDialogInTheProgramFolderWithTheTrimmedName)
{
    struct Expected
    {
        // One row for each Browse button: the type it belongs to, the box that receives the name,
        // and the title and filter the dialog must be given. The filter is made of pairs of
        // description and patterns, all separated by bars.
        SourceType type;
        Input box;
        const char* title;
        const char* filter;
    };
    const std::vector<Expected> buttons {
        {SourceType::Access, Input::AccessFile, "Select Access Contact File..",
         "Access Database (*.mdb;*.accdb)|*.mdb;*.accdb"},
        {SourceType::Excel, Input::ExcelFile, "Select Excel Contact File..",
         "Excel Files (*.xls;*.xlsx;*.ods)|*.xls;*.xlsx;*.ods"},
        {SourceType::TextCsv, Input::TextFile, "Select Text/CSV Contact File..",
         "Text Files (*.txt)|*.txt|CSV Files (*.csv)|*.csv|All Files (*.*)|*.*"},
        {SourceType::Xml, Input::XmlFile, "Select XML Contact File..", "XML Files (*.xml)|*.xml|All Files (*.*)|*.*"}};
    for (const Expected& b : buttons) {
        logic.selectSourceType(b.type);
        // restore puts the padded name in without starting a listing. The fields are taken from
        // values() first, so the source type selected just before is kept, and all four file boxes
        // get the name so that one lambda serves each row.
        logic.restore(
            [&] {
                SourceFields f = logic.values();
                f.accessFile = f.excelFile = f.textFile = f.xmlFile = QStringLiteral("  /lists/old file  ");
                return f;
            }(),
            {});
        // Forgets the question of the round before, so the count below is that of this browse
        // alone.
        prompter.clear();
        logic.browse(b.type, prompter); // cancelled: no answer scripted
        ASSERT_EQ(prompter.shown().size(), 1);
        const ScriptedPrompter::Shown asked = prompter.shown().first();
        EXPECT_EQ(asked.kind, QStringLiteral("file"));
        EXPECT_FALSE(asked.save);
        EXPECT_EQ(asked.title, QString::fromUtf8(b.title));
        EXPECT_EQ(asked.text, QString::fromUtf8(b.filter));
        EXPECT_EQ(asked.folder, AppFolder());
        EXPECT_EQ(asked.cancelValue, QStringLiteral("/lists/old file"));
        // Cancel puts the trimmed name back; the refresh runs for it.
        EXPECT_EQ(logic.text(b.box), QStringLiteral("/lists/old file"));
        // The refresh must be over before the next round selects another type.
        ASSERT_TRUE(settle(logic));
    }
    logic.browse(SourceType::SqlServer, prompter); // the SQL Server box has no Browse
    // Still the one question from the last round of the loop: this browse has asked nothing.
    EXPECT_EQ(prompter.shown().size(), 1);
}

TEST_F(PanelTest, ABurstOfKeystrokesGivesOneListingOnceTypingPauses)
{
    logic.selectSourceType(SourceType::Access);
    prompter.setNextFileName(mdb("mdbreader_V2003_with-password.mdb"));
    logic.browse(SourceType::Access, prompter);
    ASSERT_TRUE(settle(logic));
    // Made only after the browse has settled, so the listing that the browse started is not
    // counted.
    QSignalSpy started(&logic, &DataSourcePanelLogic::listingStarted);

    // Every key empties the lists that depend on the password at once; none starts a listing.
    const QString password = QStringLiteral("password");
    for (qsizetype i = 1; i <= password.size(); ++i) {
        logic.setText(Input::AccessPassword, password.left(i), Edit::Typed);
        EXPECT_TRUE(logic.entries(List::AccessTables).isEmpty());
    }
    // The event loop has not turned since the first key, so the typing pause cannot have ended
    // yet. The refresh that is due shows only in isSettled being false.
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(logic.isSettled());
    EXPECT_FALSE(logic.isBusy()); // waiting for the pause is not work under way

    ASSERT_TRUE(settle(logic));
    // Eight keys, one listing: the table list for the password as it stood at the end.
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.first().first().value<List>(), List::AccessTables);
    EXPECT_TRUE(logic.entries(List::AccessTables).contains(QStringLiteral("Table1")));
    EXPECT_TRUE(loggedProcedures().isEmpty());

    // A pick does not wait for a pause.
    started.clear();
    logic.setText(Input::AccessTable, QStringLiteral("Table1"), Edit::Picked);
    // Counted before the event loop turns again, so the listing must have been started within
    // setText itself.
    EXPECT_EQ(started.count(), 1);
    // The listing is either still running or already over. Busy and settled both being false would
    // mean that the panel waits for a typing pause, as it does after a key.
    EXPECT_TRUE(logic.isBusy() || logic.isSettled());
    ASSERT_TRUE(settle(logic));
    EXPECT_EQ(logic.entries(List::FieldMap).size(), 2);
}

TEST_F(PanelTest, AStaleResultIsNeverShownNorLogged)
{
    // Everything each list ever showed.
    std::vector<QStringList> sheetsShown;
    // Each reset is recorded, because a wrong list could appear for a moment and be replaced
    // before the test looks at the settled panel.
    QObject::connect(logic.model(List::ExcelSheets), &QAbstractItemModel::modelReset, &logic,
                     [&] { sheetsShown.push_back(logic.entries(List::ExcelSheets)); });
    std::vector<QStringList> columnsShown;
    QObject::connect(logic.model(List::FieldMap), &QAbstractItemModel::modelReset, &logic,
                     [&] { columnsShown.push_back(logic.entries(List::FieldMap)); });

    logic.selectSourceType(SourceType::Excel);
    // Taken before the listing starts, so that the loop below can tell when the thread of that
    // listing has ended.
    const int threadsBefore = BackgroundWork::threadsRunning();
    prompter.setNextFileName(xls("calamine_issue444.xls"));
    logic.browse(SourceType::Excel, prompter);
    // The first listing returns and its result waits in the event queue ...
    const QDeadlineTimer deadline(120000);
    // Sleeps and does not turn the event loop. Turning it would deliver the first result, and the
    // second browse would then have nothing to overtake.
    while (BackgroundWork::threadsRunning() > threadsBefore && !deadline.hasExpired()) {
        QThread::msleep(5);
    }
    // ... when another workbook is chosen, before the window has looked at it.
    prompter.setNextFileName(xls("xlrd_namesdemo.xls"));
    logic.browse(SourceType::Excel, prompter);
    ASSERT_TRUE(settle(logic));

    const QStringList second = names({"'Seamus O''Reilly$'", "Sheet1$", "Sheet2$", "Sheet3$"});
    EXPECT_EQ(logic.entries(List::ExcelSheets), second);
    for (const QStringList& shown : sheetsShown) {
        // Both workbooks have a Sheet1$, but only the second has a Sheet2$. A list with the one
        // and without the other can therefore only come from the first workbook.
        EXPECT_FALSE(shown.contains(QStringLiteral("Sheet1$")) && !shown.contains(QStringLiteral("Sheet2$")))
            << "the first workbook's sheets were shown";
    }

    // The same for a column listing overtaken by a typed sheet name that does not exist: the
    // failure of the final name is what stays, and it is not logged.
    logic.setText(Input::ExcelSheet, QStringLiteral("Sheet1$"), Edit::Picked);
    // Follows the pick without an event-loop turn, so the columns listed for Sheet1$ cannot have
    // been shown yet and must now be dropped.
    logic.setText(Input::ExcelSheet, QStringLiteral("Sheet1$x"), Edit::Typed);
    ASSERT_TRUE(settle(logic));
    EXPECT_TRUE(logic.entries(List::FieldMap).isEmpty());
    EXPECT_FALSE(logic.isEnabled(List::FieldMap));
    for (const QStringList& shown : columnsShown) {
        // No sheet name in this test stays long enough for its columns to be due, so the field map
        // must have been empty at each reset.
        EXPECT_TRUE(shown.isEmpty()) << "a column list of an earlier sheet name was shown";
    }
    EXPECT_TRUE(loggedProcedures().isEmpty());
}

TEST_F(PanelTest, ValuesSetOneByOneSettleIntoTheListsAndSavedNamesStayAsTexts)
{
    // As a project load sets them: each value with its handler, one after the other, without
    // waiting in between; then the field map once the cascade has settled.
    logic.selectSourceType(SourceType::Access);
    logic.setText(Input::AccessFile, mdb("jackcess_testV1997.mdb"));
    logic.setText(Input::AccessPassword, QString());
    logic.setText(Input::AccessTable, QStringLiteral("Table1"));
    bool settledOnce = false;
    // The field map is set in the callback because the refreshes before it empty the mapping:
    // texts set together with the table would be lost.
    logic.whenSettled(&logic, [&] {
        settledOnce = true;
        logic.setFieldMapText(Role::To, QStringLiteral("A"));
        logic.setFieldMapText(Role::Other1, QStringLiteral("Gone")); // not a column any more
    });
    // The listings have been started or are due, but their results need the event loop, which has
    // not turned yet.
    EXPECT_FALSE(settledOnce);
    ASSERT_TRUE(settle(logic));
    // Gives a callback that was queued by the settling its turn.
    QCoreApplication::processEvents();
    ASSERT_TRUE(settledOnce);
    // The table listing started before the table was set still fills its list.
    EXPECT_EQ(logic.entries(List::AccessTables), names({"Table1", "Table2", "Table3", "Table4"}));
    EXPECT_TRUE(logic.isEnabled(List::AccessTables));
    EXPECT_EQ(logic.entries(List::FieldMap).size(), 9);
    EXPECT_EQ(logic.fieldMapText(Role::To), QStringLiteral("A"));
    EXPECT_EQ(logic.fieldMapText(Role::Other1), QStringLiteral("Gone"));

    // A saved table the database no longer holds stays as the list's text.
    logic.setText(Input::AccessTable, QStringLiteral("Removed"));
    ASSERT_TRUE(settle(logic));
    EXPECT_EQ(logic.text(Input::AccessTable), QStringLiteral("Removed"));
    EXPECT_FALSE(logic.entries(List::AccessTables).contains(QStringLiteral("Removed")));
    EXPECT_TRUE(logic.entries(List::FieldMap).isEmpty());
    // The table name that stays in the box does not hide the failure: its column listing found
    // nothing, and the panel must say so.
    EXPECT_FALSE(logic.problem().isEmpty());

    // Already settled: the callback still comes, queued.
    bool again = false;
    logic.whenSettled(&logic, [&] { again = true; });
    EXPECT_FALSE(again);
    QCoreApplication::processEvents();
    EXPECT_TRUE(again);
}

TEST_F(PanelTest, RestorePutsValuesInWithoutAnyListing)
{
    QSignalSpy started(&logic, &DataSourcePanelLogic::listingStarted);
    SourceFields f;
    f.sourceType = SourceType::Excel;
    f.excelFile = xls("calamine_issue444.xls");
    f.excelSheet = QStringLiteral("Sheet1$");
    f.excelHasHeaders = 1;
    // This belongs to a source type other than the one selected. It must come back from values()
    // all the same, as restore may not drop the groups that are not in use.
    f.sqlServerName = QStringLiteral("db1");
    f.sqlPasswordKept = QStringLiteral("kept");
    FieldMap map;
    map[Role::To] = QStringLiteral("Email");
    logic.restore(f, map);
    // The fields are compared as a whole, so a value that restore leaves out or changes shows
    // here.
    EXPECT_EQ(logic.values(), f);
    EXPECT_EQ(logic.fieldMap(), map);
    EXPECT_TRUE(logic.isSettled());
    // A listing that restore had merely queued would start in this turn and be counted by the spy.
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 0);
    for (List list : AllLists) {
        EXPECT_TRUE(logic.entries(list).isEmpty());
    }
    // Touching the password forgets the one that could not be decrypted.
    logic.setText(Input::SqlPassword, QStringLiteral("new"), Edit::Typed);
    EXPECT_TRUE(logic.values().sqlPasswordKept.isEmpty());
}

// --- the server scan -------------------------------------------------------------------------------

TEST_F(PanelTest, TheScanListsServersSelectsTheFirstAndStartsTheLoginAfresh)
{
    // Two instances on one host, in the form a SQL Server Browser answers: keys and values
    // separated by semicolons, with a double semicolon after each instance.
    SqlBrowserResponder browser(
        SqlBrowserResponder::answer("ServerName;DBHOST;InstanceName;MSSQLSERVER;IsClustered;No;Version;15.0;tcp;1433;;"
                                    "ServerName;DBHOST;InstanceName;SALES;IsClustered;No;Version;15.0;tcp;1500;;"));
    logic.setScanTargets(browser.target());
    logic.setScanWindow(60s); // the scan ends as soon as the browser has answered
    // The boxes are filled first so that their being emptied by the scan can be seen.
    logic.setText(Input::SqlServerName, QStringLiteral("old"), Edit::Typed);
    logic.setText(Input::SqlUser, QStringLiteral("sa"), Edit::Typed);
    logic.setText(Input::SqlPassword, QStringLiteral("pw"), Edit::Typed);
    QSignalSpy scanning(&logic, &DataSourcePanelLogic::scanningChanged);

    logic.cmdSQLScan();
    EXPECT_TRUE(logic.isScanning());
    EXPECT_TRUE(logic.isBusy());
    // The old login is gone as soon as cmdSQLScan returns, before an event has been handled or a
    // server found.
    EXPECT_TRUE(logic.text(Input::SqlServerName).isEmpty());
    EXPECT_TRUE(logic.text(Input::SqlUser).isEmpty());
    EXPECT_TRUE(logic.text(Input::SqlPassword).isEmpty());
    logic.cmdSQLScan(); // a second scan cannot start meanwhile
    ASSERT_TRUE(settle(logic));

    // cmdSQLScan was called twice, but only the first call has sent a request.
    EXPECT_EQ(browser.requests(), 1);
    // MSSQLSERVER is the name of the default instance, which is addressed by the host alone; SALES
    // is put after the host and a backslash. Both names come out in lower case.
    EXPECT_EQ(logic.entries(List::Servers), names({"dbhost", "dbhost\\sales"}));
    EXPECT_EQ(logic.text(Input::SqlServerName), QStringLiteral("dbhost"));
    EXPECT_FALSE(logic.isEnabled(List::Databases)); // no login yet: nothing listed
    EXPECT_FALSE(logic.isScanning());
    // One change at the start and one at the end. The call that was refused in between must not
    // signal anything.
    ASSERT_EQ(scanning.count(), 2);
    EXPECT_TRUE(scanning.at(0).first().toBool());
    EXPECT_FALSE(scanning.at(1).first().toBool());
    EXPECT_TRUE(loggedProcedures().isEmpty());
}

TEST_F(PanelTest, AScanThatFindsNothingOrFailsGivesTheControlsBack)
{
    // The empty answer stands for a browser that takes the request and has nothing to say.
    SqlBrowserResponder silent {QByteArray()};
    logic.setScanTargets(silent.target());
    // Without an answer only the end of the window ends the scan, hence a short one.
    logic.setScanWindow(300ms);
    logic.cmdSQLScan();
    ASSERT_TRUE(settle(logic));
    EXPECT_EQ(silent.requests(), 1);
    EXPECT_TRUE(logic.entries(List::Servers).isEmpty());
    EXPECT_TRUE(logic.text(Input::SqlServerName).isEmpty());
    EXPECT_FALSE(logic.isScanning());
    EXPECT_TRUE(loggedProcedures().isEmpty());
    // Finding no server is a result and not a failure: there is no log entry and no message.
    EXPECT_TRUE(logic.problem().isEmpty());

    // A setting that is no list of targets fails the scan: one entry, and the controls come back.
    logic.setScanTargets(QStringLiteral("db1:none"));
    logic.cmdSQLScan();
    ASSERT_TRUE(settle(logic));
    EXPECT_EQ(loggedProcedures(), names({"PopulateServers"}));
    EXPECT_FALSE(logic.isScanning());
    EXPECT_FALSE(logic.problem().isEmpty());
}

TEST_F(PanelTest, AResetDuringAScanDropsItsAnswer)
{
    SqlBrowserResponder browser(SqlBrowserResponder::answer("ServerName;LATE;;"));
    logic.setScanTargets(browser.target());
    logic.cmdSQLScan();
    // Choosing a type resets the panel although the scan is still out. No event-loop turn lies
    // between the two calls, so its answer cannot have been taken in before.
    logic.selectSourceType(SourceType::SqlServer);
    EXPECT_FALSE(logic.isScanning()); // the controls are back at once
    ASSERT_TRUE(settle(logic));
    // Let a late answer arrive, if any: it is dropped.
    const QDeadlineTimer deadline(120000);
    // A settled panel says nothing about the thread of the abandoned scan, so the threads
    // themselves are waited for. The event loop keeps turning meanwhile, to give the late answer
    // every chance to be delivered.
    while (BackgroundWork::threadsRunning() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Handles what the last thread queued just before it ended; without this turn the checks below
    // could pass merely because the answer had not arrived.
    QCoreApplication::processEvents();
    EXPECT_TRUE(logic.entries(List::Servers).isEmpty());
    EXPECT_TRUE(logic.text(Input::SqlServerName).isEmpty());
}

} // namespace

/*
 * Drives the main window's File commands by triggering its own QActions and checks the result from
 * outside, through the window's project, its title, the boxes the prompter recorded and the files
 * on disk. Dialogs are never answered by hand: a test queues the next answer, file name or exit
 * choice on the prompter first and then triggers the command that uses it. Expected file content
 * comes from saveProject and loadProject, so the window is measured against the core. The
 * parameterized part saves a project per source kind, opens it and compares the step-1 lists once
 * the panel logic has emitted loaded.
 */
#include "ui/projects/ProjectCommands.h"

#include "base/AppFolder.h"
#include "projects/ProjectFile.h"
#include "projects/RecentProjects.h"
#include "support/Scratch.h"
#include "ui/StatusArea.h"
#include "ui/Step1Panel.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// One mailing of each source kind, as a user would set it up.
MailingProject projectOf(SourceType type)
{
    MailingProject p;
    p.source.sourceType = type;
    // Each case fills only the fields of its own kind and leaves the others at their defaults, so
    // a comparison of whole projects also fails when a save or load puts a value into another
    // kind's fields.
    switch (type) {
    case SourceType::SqlServer:
        p.source.sqlServerName = QStringLiteral("db.example.org");
        p.source.sqlUser = QStringLiteral("mailer");
        p.source.sqlPassword = QStringLiteral("s3cret");
        p.source.sqlDatabase = QStringLiteral("crm");
        p.source.sqlTable = QStringLiteral("Customers");
        break;
    case SourceType::Access:
        p.source.accessFile = testDataPath(QStringLiteral("mdb/jackcess_testV1997.mdb"));
        p.source.accessTable = QStringLiteral("Table1");
        break;
    case SourceType::Excel:
        p.source.excelFile = testDataPath(QStringLiteral("xls/libxls_test2.xls"));
        p.source.excelSheet = QStringLiteral("Sheet1$");
        p.source.excelHasHeaders = 1;
        break;
    case SourceType::TextCsv:
        // The tests that use this project compare the path as text in the project; no list file is
        // written for it.
        p.source.textFile = QStringLiteral("/lists/contacts.csv");
        p.source.textHasHeaders = 1;
        break;
    case SourceType::Xml:
        p.source.xmlFile = QStringLiteral("/lists/contacts.xml");
        break;
    }
    p.fieldMap[Role::To] = QStringLiteral("Email");
    p.fieldMap[Role::FirstName] = QStringLiteral("First");
    p.message.messageFormat = MessageFormat::MultiPart;
    p.message.subject = QStringLiteral("News for ~FIRSTNAME~");
    // The doubled backslashes put the characters backslash, r, backslash, n into the body, not a
    // line break, so a round trip also has to keep backslashes in a value.
    p.message.textBody = QStringLiteral("Dear ~FIRSTNAME~,\\r\\nhello.");
    p.message.htmlBody = QStringLiteral("<p>Dear ~FIRSTNAME~</p>");
    p.message.fromOverride = QStringLiteral("news@example.org");
    p.message.delaySeconds = 3;
    // The space in the attachment path is deliberate test data: the saved list must come back as
    // one entry, not as two.
    p.message.attachments = QStringList {QStringLiteral("/docs/a b.pdf")};
    p.message.logActivity = 1;
    return p;
}

class ProjectCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is made before the window is constructed, so that it is already in place for
        // whatever the window reads or writes.
        m_app = m_scratch.makeAppFolder();
        window = std::make_unique<frmMain>();
        // With the boxes suppressed nothing waits for a user; what would have been asked is read
        // back from shown().
        window->prompter().setSuppressBoxes(true);
        window->show();
    }

    QtPrompter& prompter() { return window->prompter(); }
    // The action is used without a null check, so the name must be the object name of an action
    // that already exists in the window.
    void trigger(const char* name) { child<QAction>(window.get(), QString::fromLatin1(name))->trigger(); }
    // The folder returned by makeAppFolder() ends in a separator, which is why "Projects/" is
    // appended directly.
    QString projectPath(const QString& name) const { return m_app + QStringLiteral("Projects/") + name; }

    // Members are destroyed in reverse order, so the window goes first and the scratch folder
    // outlives it. Keep the scratch object declared above the window.
    Scratch m_scratch;
    QString m_app;
    std::unique_ptr<frmMain> window;
};

// Save As and Open in the window keep every field of each source kind, as the core reads the file.
TEST_F(ProjectCommandsTest, EachSourceKindRoundTripsThroughSaveAsAndOpen)
{
    // The loop relies on the source types being numbered 0 to 4 without a gap, one for each case
    // in projectOf(). A new kind needs a case there and a higher limit here.
    for (int kind = 0; kind <= 4; ++kind) {
        const MailingProject p = projectOf(static_cast<SourceType>(kind));
        window->setProject(p);
        const QString path = projectPath(QStringLiteral("kind%1").arg(kind));
        // The name is given without an extension to show that Save As adds it: kind0 must be
        // written as kind0.brv.
        prompter().setNextFileName(path);
        trigger("mnu_File_SaveAs");
        const QString saved = path + QStringLiteral(".brv");
        ASSERT_TRUE(QFile::exists(saved)) << kind;
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Brevanto - ") + saved);
        // The file is read without the window here. A field that the window lost in both
        // directions would otherwise look the same after its own save and load.
        const Result<MailingProject> core = loadProject(saved);
        ASSERT_TRUE(core.has_value());
        EXPECT_EQ(*core, p) << kind;

        // New asks whether to save and Open asks again, so a No is queued before each of them. New
        // in between empties the window, so that the last comparison can only succeed with values
        // that came from the file.
        prompter().setNextAnswer(false);
        trigger("mnu_File_New");
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Brevanto - Untitled"));
        prompter().setNextAnswer(false);
        prompter().setNextFileName(saved);
        trigger("mnu_File_Open");
        EXPECT_EQ(window->project(), *core) << kind;
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Brevanto - ") + saved);
    }
}

// New asks to save; Yes with the dialog cancelled saves nothing, and the window is a new project
// at step 1 with Log Activity as it was.
TEST_F(ProjectCommandsTest, NewResetsEverythingButLogActivityEvenWhenTheSaveIsCancelled)
{
    window->setProject(projectOf(SourceType::Excel));
    // Step, progress bar and status text are all moved away from their starting state, since a
    // reset could not be told from doing nothing otherwise.
    window->ShowStep(2);
    window->statusArea()->startProgress(5);
    window->statusArea()->setStatusText(QStringLiteral("Finished Processing Messages"));
    // Pending layout work is done before the size is taken, so that the later comparison is
    // between two settled sizes.
    QCoreApplication::processEvents();
    const QSize size = window->size();
    prompter().setNextAnswer(true);
    // A null file name stands for a cancelled file dialog.
    prompter().setNextFileName(QString());
    trigger("mnu_File_New");
    // An assertion rather than an expectation, because the next lines index entries 0 and 1: the
    // question and then the file dialog.
    ASSERT_GE(prompter().shown().size(), 2);
    EXPECT_EQ(prompter().shown().at(0).text, QStringLiteral("Do you want to save the current project?"));
    EXPECT_EQ(prompter().shown().at(1).title, QStringLiteral("Enter Project Name.."));
    EXPECT_TRUE(QDir(m_app + QStringLiteral("Projects")).isEmpty());

    // A default project plus the Log Activity flag that projectOf() had set to 1; every other
    // field must have fallen back to its default.
    MailingProject expected;
    expected.message.logActivity = 1;
    EXPECT_EQ(window->project(), expected);
    EXPECT_EQ(window->currentStep(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), size) << "the window keeps its size back at step 1";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Brevanto - Untitled"));
    EXPECT_TRUE(window->statusArea()->panel1()->text().isEmpty());
    // isVisibleTo() tells whether the bar itself is hidden inside the window, whatever the state
    // of the window on screen.
    EXPECT_FALSE(window->statusArea()->progressBar()->isVisibleTo(window.get()));
}

// Open answered No and then cancelled changes nothing; Save of an opened project asks nothing.
TEST_F(ProjectCommandsTest, OpenCancelledKeepsTheProjectAndSaveGoesToItsFile)
{
    const MailingProject p = projectOf(SourceType::TextCsv);
    const QString path = projectPath(QStringLiteral("Customers.brv"));
    // The file is written by the core, so the window learns of the path only through
    // openProjectFile().
    ASSERT_TRUE(saveProject(path, p).has_value());
    prompter().setNextAnswer(false);
    window->openProjectFile(path);
    EXPECT_EQ(window->project(), p);

    MailingProject edited = p;
    edited.message.subject = QStringLiteral("Changed");
    // Changes the window's values without touching the file or the path it was opened from. The
    // title check after the cancelled Open confirms that the path is still the current one.
    window->setProject(edited);
    prompter().clearShown();
    prompter().setNextAnswer(false);
    prompter().setNextFileName(QString());
    trigger("mnu_File_Open");
    EXPECT_EQ(window->project(), edited);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Brevanto - ") + path);

    // Cleared so that the empty list below speaks for Save alone. Had Save fallen back to asking
    // for a name, the file dialog would be recorded there.
    prompter().clearShown();
    trigger("mnu_File_Save");
    EXPECT_TRUE(prompter().shown().isEmpty());
    // If the load fails, the empty project stands in and its subject does not match, so the test
    // fails without reading an empty result.
    EXPECT_EQ(loadProject(path).value_or(MailingProject()).message.subject, QStringLiteral("Changed"));
}

// A save that cannot be written says so, keeps the old file and the window's state, and Save &
// Exit then does not close the window.
TEST_F(ProjectCommandsTest, AFailedSaveKeepsTheWindowOpenAndTheOldFileWhole)
{
    const QString path = projectPath(QStringLiteral("Kept.brv"));
    ASSERT_TRUE(saveProject(path, projectOf(SourceType::Xml)).has_value());
    prompter().setNextAnswer(false);
    window->openProjectFile(path);
    // The raw bytes are kept because a file that was cut short or partly rewritten must count as
    // changed, even if it could still be loaded.
    const QByteArray before = readAll(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner); // a read-only project file
    MailingProject edited = projectOf(SourceType::Xml);
    edited.message.subject = QStringLiteral("Unsaved");
    window->setProject(edited);

    prompter().clearShown();
    // The choice is consumed by the close below: the window tries to save, fails on the read-only
    // file and ignores the close event, which makes close() return false.
    prompter().setNextExitChoice(Prompter::ExitChoice::SaveAndExit);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(prompter().shown().isEmpty());
    // The last box is checked, since the exit question may be recorded ahead of the error.
    EXPECT_EQ(prompter().shown().last().kind, QStringLiteral("critical"));
    EXPECT_TRUE(prompter().shown().last().text.contains(path));
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(window->project().message.subject, QStringLiteral("Unsaved"));
    // Gives the file its write permission back, so that it is an ordinary file again when the
    // fixture is torn down.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The recent list: newest first, opened from the menu, a missing file named and taken off.
TEST_F(ProjectCommandsTest, RecentProjectsOpenFromTheMenuAndAMissingOneIsRemoved)
{
    const QString one = projectPath(QStringLiteral("One.brv"));
    const QString two = projectPath(QStringLiteral("Two.brv"));
    ASSERT_TRUE(saveProject(one, projectOf(SourceType::TextCsv)).has_value());
    ASSERT_TRUE(saveProject(two, projectOf(SourceType::Xml)).has_value());
    prompter().setNextAnswer(false);
    window->openProjectFile(one);
    prompter().setNextAnswer(false);
    window->openProjectFile(two);
    // This one object is asked again after later opens and must report the new order each time, so
    // paths() has to follow the stored list and not a copy taken at construction.
    const RecentProjects recent(window->settingsPath());
    EXPECT_EQ(recent.paths(), (QStringList {two, one}));

    // The menu is never popped up here, so aboutToShow is emitted by hand, and the entry is looked
    // up only after that.
    QMenu* menu = child<QMenu>(window.get(), QStringLiteral("mnu_File_Recent"));
    Q_EMIT menu->aboutToShow();
    // Entries are numbered from the newest: with the list at Two, One, the second entry is
    // One.brv, the CSV project. Opening it moves it to the front.
    QAction* second = child<QAction>(window.get(), QStringLiteral("mnu_File_Recent_2"));
    ASSERT_NE(second, nullptr);
    prompter().setNextAnswer(false);
    second->trigger();
    EXPECT_EQ(window->project(), projectOf(SourceType::TextCsv));
    EXPECT_EQ(recent.paths(), (QStringList {one, two}));

    // The file goes away while the list still names it. One.brv stays open in the window and must
    // not be disturbed by the failed open.
    ASSERT_TRUE(QFile::remove(two));
    prompter().clearShown();
    window->openProjectFile(two);
    // Exactly one box means that the missing file is reported without the question about saving
    // the current project, for which no answer is queued.
    ASSERT_EQ(prompter().shown().size(), 1);
    EXPECT_EQ(prompter().shown().first().kind, QStringLiteral("information"));
    EXPECT_TRUE(prompter().shown().first().text.contains(QStringLiteral("Two.brv")));
    EXPECT_EQ(recent.paths(), QStringList {one});
    EXPECT_EQ(window->project(), projectOf(SourceType::TextCsv));
}

// --- loading into the step-1 lists ----------------------------------------------------------------

struct LoadCase
{
    // Also becomes the last part of the test's name, so it must be unique in the suite and hold
    // only letters, digits and underscores.
    const char* name;
    // A function and not a value, because the cases are built before a fixture exists; it runs
    // inside the test, where the scratch folder is there to write a list into.
    std::function<SourceFields(const Scratch&)> source;
    const char* tableList; // the list that holds the saved table or sheet, if the kind has one
    QString table;
    QStringList columns; // the field map's entries once loaded; empty: nothing can be listed
};

// GoogleTest finds this overload through the namespace of LoadCase and prints the case's name in
// its messages; without it the raw bytes of the struct would appear.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// The base fixture already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class ProjectLoadTest : public ProjectCommandsTest, public ::testing::WithParamInterface<LoadCase>
{
protected:
    // Returns the texts in list order, so comparing them with the expected columns checks the
    // order and any duplicates as well.
    QStringList entries(const char* name)
    {
        auto* combo = child<QComboBox>(window.get(), QString::fromLatin1(name));
        QStringList list;
        for (int i = 0; i < combo->count(); ++i) {
            list << combo->itemText(i);
        }
        return list;
    }
};

// An opened project shows what a user who picked it in step 1 sees: the lists filled from the
// source, the saved table or sheet and the saved columns chosen; a name the source no longer has
// stays as the text, and a save while the lists are still filling writes the file's content.
TEST_P(ProjectLoadTest, OpenFillsTheListsAndChoosesTheSavedNames)
{
    const LoadCase& c = GetParam();
    // Making one side a std::string compares the characters; two const char pointers would compare
    // addresses.
    if (c.name == std::string("SqlServer") && qEnvironmentVariableIsEmpty("BRV_PG_PORT")) {
        GTEST_SKIP() << "BRV_PG_PORT is not set: run through scripts/with-services.sh";
    }
    AppSettings settings = window->settings();
    settings.odbcDriver = QStringLiteral("PostgreSQL Unicode");
    // The settings go in before the project is opened, since opening is what starts the reading of
    // the source.
    window->setSettings(settings);

    MailingProject p;
    p.source = c.source(m_scratch);
    // Uses the case's first two columns, or names that no list can offer when there are none. For
    // Xml, To becomes ShipperID and LastName becomes CompanyName; for AccessTableGone they are
    // Email and Last.
    p.fieldMap[Role::To] = c.columns.value(0, QStringLiteral("Email"));
    p.fieldMap[Role::LastName] = c.columns.value(1, QStringLiteral("Last"));
    // No case has a column of this name, so each one also covers a saved name that the source does
    // not offer.
    p.fieldMap[Role::Other5] = QStringLiteral("Not a column");
    p.message.subject = QStringLiteral("Loaded");
    const QString path = projectPath(QStringLiteral("load.brv"));
    ASSERT_TRUE(saveProject(path, p).has_value());
    const MailingProject core = loadProject(path).value_or(MailingProject());

    DataSourcePanelLogic* logic = window->step1()->logic();
    // The spy is attached before the open, so that a signal emitted early is still counted.
    QSignalSpy loaded(logic, &DataSourcePanelLogic::loaded);
    prompter().setNextAnswer(false);
    window->openProjectFile(path);
    // No events are processed between the open and this check, so it sees the values a save would
    // write before the lists are ready.
    EXPECT_EQ(window->project(), core) << "the loaded values, while the lists fill";
    // Waits up to two minutes, as the slowest case has to reach a database server.
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 1; }, 120000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(logic->isSettled());
    // A null override cursor means that each wait cursor set during the load has been taken off
    // again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    EXPECT_EQ(window->project(), core);
    if (c.tableList != nullptr) {
        auto* tables = child<QComboBox>(window.get(), QString::fromLatin1(c.tableList));
        EXPECT_TRUE(tables->isEnabled());
        EXPECT_EQ(tables->currentText(), c.table);
        // A table the source lost is not in the list, which holds the others.
        EXPECT_EQ(entries(c.tableList).contains(c.table), !c.columns.isEmpty())
            << entries(c.tableList).join(u',').toStdString();
        // Holds for the lost table too: the list was read from the source and merely lacks the
        // saved name.
        EXPECT_FALSE(entries(c.tableList).isEmpty());
    }
    auto* to = child<QComboBox>(window.get(), QStringLiteral("cmbToAddress"));
    // Two role lists stand for the rest: one whose saved name is among the columns, where there
    // are any, and one whose saved name is not.
    EXPECT_EQ(entries("cmbToAddress"), c.columns);
    EXPECT_EQ(entries("cmbOther5"), c.columns);
    EXPECT_EQ(to->isEnabled(), !c.columns.isEmpty());
    EXPECT_EQ(to->currentText(), p.fieldMap[Role::To]);
    EXPECT_EQ(child<QComboBox>(window.get(), QStringLiteral("cmbLastName"))->currentText(), p.fieldMap[Role::LastName]);
    EXPECT_EQ(child<QComboBox>(window.get(), QStringLiteral("cmbOther5"))->currentText(),
              QStringLiteral("Not a column"));
}

QStringList names(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* name : list) {
        out << QString::fromUtf8(name);
    }
    return out;
}

// Shared by the two Access cases, which read the same database and differ only in whether the
// saved table exists in it.
SourceFields accessSource(const QString& table)
{
    SourceFields f;
    f.sourceType = SourceType::Access;
    f.accessFile = testDataPath(QStringLiteral("mdb/jackcess_testV1997.mdb"));
    f.accessTable = table;
    return f;
}

// The last argument turns each case's name into the test's suffix, for example
// Kinds/ProjectLoadTest.OpenFillsTheListsAndChoosesTheSavedNames/Xml, which is the form to use in
// a test filter.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProjectLoadTest,
    ::testing::Values(LoadCase {"Access", [](const Scratch&) { return accessSource(QStringLiteral("Table1")); },
                                "cmbAccessTableOrQuery", QStringLiteral("Table1"),
                                names({"A", "B", "C", "D", "E", "F", "G", "H", "I"})},
                      LoadCase {"AccessTableGone", [](const Scratch&) { return accessSource(QStringLiteral("Gone")); },
                                "cmbAccessTableOrQuery", QStringLiteral("Gone"), QStringList {}},
                      LoadCase {"Excel",
                                [](const Scratch&) {
                                    SourceFields f;
                                    f.sourceType = SourceType::Excel;
                                    f.excelFile = testDataPath(QStringLiteral("xls/calamine_issue444.xls"));
                                    f.excelSheet = QStringLiteral("Sheet1$");
                                    f.excelHasHeaders = 1;
                                    return f;
                                },
                                "cmbExcelSheet", QStringLiteral("Sheet1$"),
                                names({"0", "First Name", "Last Name", "Gender", "Country", "Age", "Date", "Id"})},
                      // A clear header flag is no change after the type is chosen: the columns are listed anyway.
                      LoadCase {"TextCsvWithoutHeaders",
                                [](const Scratch& s) {
                                    SourceFields f;
                                    f.sourceType = SourceType::TextCsv;
                                    // The header flag keeps its default. The single row has three
                                    // fields, so the lists must offer F1, F2 and F3 and not the
                                    // row's own values.
                                    f.textFile = s.write(QStringLiteral("list.csv"), "ann@example.org,Ann,Archer\r\n");
                                    return f;
                                },
                                nullptr, QString(), names({"F1", "F2", "F3"})},
                      LoadCase {"Xml",
                                [](const Scratch&) {
                                    SourceFields f;
                                    f.sourceType = SourceType::Xml;
                                    f.xmlFile = testDataPath(QStringLiteral("xml/msdocs_shippers.xml"));
                                    return f;
                                },
                                nullptr, QString(), names({"ShipperID", "CompanyName", "Phone"})},
                      LoadCase {"SqlServer",
                                [](const Scratch&) {
                                    SourceFields f;
                                    f.sourceType = SourceType::SqlServer;
                                    // Host and port travel in the one server field, joined by a
                                    // comma: host localhost and port 5433 give "localhost,5433".
                                    // This runs after the test's skip check, so the port is known
                                    // to be set.
                                    f.sqlServerName = qEnvironmentVariable("BRV_PG_HOST") + QLatin1Char(',')
                                        + qEnvironmentVariable("BRV_PG_PORT");
                                    f.sqlUser = qEnvironmentVariable("BRV_PG_USER");
                                    f.sqlPassword = qEnvironmentVariable("BRV_PG_PASSWORD");
                                    f.sqlDatabase = QStringLiteral("brv_contacts");
                                    f.sqlTable = QStringLiteral("contacts");
                                    return f;
                                },
                                "cmbSQLTableOrQuery", QStringLiteral("contacts"),
                                names({"id", "email", "first_name", "last_name", "postcode"})}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

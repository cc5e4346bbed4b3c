/*
 * Drives a shown frmMain through its step 1 controls and checks the result in three places: the
 * widgets, the MailingProject the window returns, and the messages a local SMTP server received.
 * The fixture gives each test a new window and scratch folder, and its helpers click, type and
 * wait. Listings finish later than the click or keystroke that starts them, so the tests call
 * settle() before they read a list or pick from it. A parameterized test takes the file kinds from
 * a table of cases, while the database server kind has tests of its own. Dialog answers are handed
 * to window->prompter() before the click that asks for them.
 */
#include "ui/Step1Panel.h"

#include "sources/BackgroundWork.h"
#include "sources/DataSourcePanelLogic.h"
#include "support/Scratch.h"
#include "support/SmtpTestServer.h"
#include "support/SqlBrowserResponder.h"
#include "ui/StatusArea.h"
#include "ui/Step2Panel.h"
#include "ui/UiTestSupport.h"
#include "ui/frmMain.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

// Step 1 in the window: the five source kinds picked, browsed to and mapped with the controls,
// the lists filled from real files and a real database server, a mailing sent from what was
// picked, the scan, and the window answering while a listing waits on a server that never does.

namespace {

using Input = DataSourcePanelLogic::Input;

// The position in this array is the role's index. The tests compare entry r with
// project.fieldMap.columns[r], so the order here has to follow the order of those columns.
const std::array<const char*, RoleCount> FieldMapNames {"cmbToAddress", "cmbFromAddress", "cmbFirstName",
                                                        "cmbLastName",  "cmbOther1",      "cmbOther2",
                                                        "cmbOther3",    "cmbOther4",      "cmbOther5"};

class Step1PanelTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a window
    // that never appeared. Exposure matters because later checks use isVisible() and clicks land
    // in popup lists.
    void SetUp() override
    {
        scratch.makeAppFolder();
        window = std::make_unique<frmMain>();
        window->prompter().setSuppressBoxes(true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Searches the whole window, not just step 1, so controls such as cmdSend and txtBody are
    // found too. A name that is not there records a test failure and gives null.
    template <typename T> T* get(const char* name) { return child<T>(window.get(), QLatin1String(name)); }
    DataSourcePanelLogic* logic() const { return window->step1()->logic(); }
    // Waits up to two minutes for the panel's logic to have no listing left to run. The result has
    // to be checked: false means the lists may still be changing.
    bool settle()
    {
        const bool done = waitUntil([this] { return logic()->isSettled(); }, 120000);
        // One more turn of the event loop delivers what was posted as the last listing ended, so
        // the widgets are up to date when the caller reads them.
        QCoreApplication::processEvents();
        return done;
    }
    QString panel1() { return get<QLabel>("StatusBar1_Panel1")->text(); }

    // Picks entry `text` of a drop-down the way a user does: the list opens and the entry is
    // clicked.
    void pickEntry(QComboBox* combo, const QString& text)
    {
        // The match is exact and case-sensitive: "contacts" would not find "Contacts". A failed
        // ASSERT leaves this helper but not the test that called it, so the caller carries on
        // after the recorded failure.
        const int row = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        ASSERT_GE(row, 0) << text.toStdString() << " is not in " << combo->objectName().toStdString();
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(waitUntil([view] { return view->isVisible(); }));
        const QModelIndex index = view->model()->index(row, 0);
        // An entry below the visible part of a long list has a visualRect() outside the viewport,
        // and a click there would miss it. Scrolling comes first for that reason.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        // The popup has to be gone before returning, because the next pick opens another one.
        ASSERT_TRUE(waitUntil([view] { return !view->isVisible(); }));
    }

    void typeInto(QWidget* w, const QString& text)
    {
        // Each character is sent as a separate key press, so a text of five letters changes the
        // control five times. An editable combo box passes the keys on to its line edit. Setting
        // the focus this way selects nothing, so new text joins what is already there.
        w->setFocus();
        QTest::keyClicks(w, text);
    }

    // Changes a copy of the current settings and hands it back, which leaves the other settings as
    // they were. The ODBC driver matters only to the database server tests; a test that sends
    // nothing can pass an empty address.
    void useSmtp(const QString& address, const QString& odbcDriver = QStringLiteral("PostgreSQL Unicode"))
    {
        AppSettings s = window->settings();
        s.smtpServer = address;
        s.logFormat = QStringLiteral("Text Format");
        s.odbcDriver = odbcDriver;
        window->setSettings(s);
    }

    // A message using every role, sent with Send; the window's own confirmation answered Yes.
    bool sendAll()
    {
        MessageFields m;
        m.fromOverride = QStringLiteral("sender@example.org");
        m.subject = QStringLiteral("Hello ~FIRSTNAME~");
        m.textBody = QStringLiteral("Dear ~FIRSTNAME~ ~LASTNAME~ (~OTHER1~)");
        window->step2()->setMessageFields(m);
        // The spy is connected before the click, so a run that ends quickly is still counted. The
        // wait wants exactly one runFinished; none within 60 seconds gives false.
        QSignalSpy finished(window.get(), &frmMain::runFinished);
        window->prompter().setNextAnswer(true);
        get<QPushButton>("cmdSend")->click();
        return waitUntil([&] { return finished.count() == 1; }, 60000);
    }

    // Members are destroyed in reverse order, so the window goes first, while the scratch folder
    // it may be using still exists.
    Scratch scratch;
    std::unique_ptr<frmMain> window;
};

// --- the five kinds, as a table ----------------------------------------------------------------

struct KindCase
{
    const char* name;
    // This number is used three ways: as the suffix of optDatabaseType_ and of frDatabaseInfo_,
    // and cast to SourceType for the project check. All three numberings have to agree.
    int option; // optDatabaseType index
    const char* browseButton;
    std::function<QString(const Scratch&)> file;
    const char* tableList = nullptr; // the list to pick a table or sheet from, if the kind has one
    const char* table = nullptr;
    // Compared as a whole list, so the order counts as well as the names.
    std::vector<const char*> columns; // the field map's entries
    // Four columns are enough for nine roles, because the test uses them more than once.
    std::array<const char*, 4> roles {}; // To, FirstName, LastName, Other1
    const char* headerBox = nullptr; // ticked before browsing
    int messages = 0; // records with a usable address
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failure would show the struct as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

// The start of a rowset file, left open so that a case can append its rows and the closing tags.
// Attribute c1 carries the rs:name "First Name": rows write c1='Ann', but the field map has to
// offer "First Name".
const char* XmlHead = "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
                      " xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
                      " xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n"
                      "<s:Schema id='RowsetSchema'>\n"
                      " <s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n"
                      "  <s:AttributeType name='Email'/>\n"
                      "  <s:AttributeType name='c1' rs:name='First Name'/>\n"
                      "  <s:AttributeType name='Last'/>\n"
                      "  <s:AttributeType name='City'/>\n"
                      "  <s:extends type='rs:rowbase'/>\n"
                      " </s:ElementType>\n"
                      "</s:Schema>\n";

// Step1PanelTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class KindTest : public Step1PanelTest, public ::testing::WithParamInterface<KindCase>
{
};

TEST_P(KindTest, PickBrowseListMapAndSend)
{
    const KindCase& c = GetParam();
    SmtpTestServer smtp;
    ASSERT_TRUE(smtp.start()) << smtp.error().toStdString();
    useSmtp(smtp.address());

    // The temporary byte array lives until the end of the full expression, so the pointer from
    // constData() stays valid while get() uses it.
    get<QRadioButton>(QStringLiteral("optDatabaseType_%1").arg(c.option).toUtf8().constData())->click();
    EXPECT_TRUE(get<QWidget>(QStringLiteral("frDatabaseInfo_%1").arg(c.option).toUtf8().constData())->isVisible());
    // The box has to be ticked before the browse, because browsing starts the listing and the
    // expected columns are the names in the header row.
    if (c.headerBox != nullptr) {
        get<QCheckBox>(c.headerBox)->click();
    }
    // The path is made here and not in the table of cases, because the cases are built before any
    // test runs and the scratch folder belongs to the fixture.
    const QString file = c.file(scratch);
    window->prompter().setNextFileName(file);
    get<QToolButton>(c.browseButton)->click();
    ASSERT_TRUE(settle());

    if (c.tableList != nullptr) {
        auto* tables = get<QComboBox>(c.tableList);
        EXPECT_TRUE(tables->isEnabled());
        EXPECT_GT(tables->count(), 0);
        EXPECT_TRUE(tables->currentText().isEmpty()) << "filling a list picks nothing";
        pickEntry(tables, QString::fromUtf8(c.table));
        // Picking a table starts a second listing, this time of its columns. The check after it
        // makes sure that this listing did not clear the pick.
        ASSERT_TRUE(settle());
        EXPECT_EQ(tables->currentText(), QString::fromUtf8(c.table));
    }

    QStringList columns;
    for (const char* col : c.columns) {
        columns << QString::fromUtf8(col);
    }
    // Each role's list has to offer the same columns with nothing chosen, so that the picks below
    // are the sole source of the mapping.
    for (const char* name : FieldMapNames) {
        auto* combo = get<QComboBox>(name);
        EXPECT_TRUE(combo->isEnabled()) << name;
        QStringList entries;
        for (int i = 0; i < combo->count(); ++i) {
            entries << combo->itemText(i);
        }
        EXPECT_EQ(entries, columns) << name;
        EXPECT_TRUE(combo->currentText().isEmpty()) << name;
    }

    // Map the roles: To, first and last name and Other1 picked from the lists, and every other
    // role too, so all nine are in use.
    const std::array<const char*, RoleCount> chosen {c.roles[0], c.roles[0], c.roles[1], c.roles[2], c.roles[3],
                                                     c.roles[1], c.roles[2], c.roles[3], c.roles[0]};
    // For the CSV case, the nine roles in order get Email, Email, First, Last, City, First, Last,
    // City, Email. A column may serve several roles, and the project has to keep each of them.
    for (int r = 0; r < RoleCount; ++r) {
        pickEntry(get<QComboBox>(FieldMapNames[static_cast<size_t>(r)]),
                  QString::fromUtf8(chosen[static_cast<size_t>(r)]));
    }
    const MailingProject project = window->project();
    EXPECT_EQ(project.source.sourceType, static_cast<SourceType>(c.option));
    for (int r = 0; r < RoleCount; ++r) {
        EXPECT_EQ(project.fieldMap.columns[static_cast<size_t>(r)], QString::fromUtf8(chosen[static_cast<size_t>(r)]));
    }
    // The wait cursor has to be taken off again once the listings are done; an override left
    // behind would cover the whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    ASSERT_TRUE(sendAll());
    EXPECT_EQ(panel1(), QStringLiteral("Finished Processing Messages"));
    // With no messages expected there is nothing to wait for, and the run has already finished.
    // The count below is exact, so a message too many fails as well as one too few.
    if (c.messages > 0) {
        ASSERT_TRUE(smtp.waitForMessages(c.messages));
    }
    EXPECT_EQ(smtp.messages().size(), c.messages);
}

// The last argument turns the case's name into the end of the test's name, as in
// Kinds/KindTest.PickBrowseListMapAndSend/TextCsv. GoogleTest accepts only letters, digits and
// underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindTest,
    ::testing::Values(
        KindCase {"Access",
                  1,
                  "cmdAccessBrowse",
                  [](const Scratch&) { return testDataPath(QStringLiteral("mdb/jackcess_testV1997.mdb")); },
                  "cmbAccessTableOrQuery",
                  "Table1",
                  {"A", "B", "C", "D", "E", "F", "G", "H", "I"},
                  {"A", "B", "C", "D"},
                  nullptr,
                  0},
        KindCase {"Excel",
                  2,
                  "cmdExcelBrowse",
                  [](const Scratch&) { return testDataPath(QStringLiteral("xls/calamine_issue444.xls")); },
                  "cmbExcelSheet",
                  "Sheet1$",
                  {"0", "First Name", "Last Name", "Gender", "Country", "Age", "Date", "Id"},
                  {"Country", "First Name", "Last Name", "Age"},
                  "chkExcelColumns",
                  0},
        KindCase {"TextCsv",
                  3,
                  "cmdTextBrowse",
                  [](const Scratch& s) {
                      // Three records follow the header. Bob's "not an address" cannot be mailed
                      // to, which leaves Ann and Cy: two messages.
                      return s.write(QStringLiteral("list.csv"),
                                     "Email,First,Last,City\r\nann@example.org,Ann,Archer,Oslo\r\n"
                                     "not an address,Bob,Baker,Rome\r\ncy@example.org,Cy,Coe,Lima\r\n");
                  },
                  nullptr,
                  nullptr,
                  {"Email", "First", "Last", "City"},
                  {"Email", "First", "Last", "City"},
                  "chkTextColumns",
                  2},
        KindCase {"Xml",
                  4,
                  "cmdXMLBrowse",
                  [](const Scratch& s) {
                      // The middle row has no Email attribute and so no address, which leaves two
                      // of the three rows to send to.
                      return s.write(QStringLiteral("list.xml"),
                                     QByteArray(XmlHead)
                                         + "<rs:data>\n"
                                           " <z:row Email='ann@example.org' c1='Ann' Last='Archer' City='Oslo'/>\n"
                                           " <z:row c1='No mail'/>\n"
                                           " <z:row Email='cy@example.org' c1='Cy' Last='Coe' City='Lima'/>\n"
                                           "</rs:data>\n</xml>\n");
                  },
                  nullptr,
                  nullptr,
                  {"Email", "First Name", "Last", "City"},
                  {"Email", "First Name", "Last", "City"},
                  nullptr,
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the database server kind against PostgreSQL, through the driver useSmtp() sets by default.
// The lists depend on each other: the login fills the databases, a database its tables, and a
// table the role columns, with a settle() between these stages.
TEST_F(Step1PanelTest, SqlServerTypedPickedMappedAndSent)
{
    if (qEnvironmentVariableIsEmpty("BRV_PG_PORT")) {
        GTEST_SKIP() << "BRV_PG_PORT is not set: run through scripts/with-services.sh";
    }
    SmtpTestServer smtp;
    ASSERT_TRUE(smtp.start()) << smtp.error().toStdString();
    useSmtp(smtp.address());
    QSignalSpy started(logic(), &DataSourcePanelLogic::listingStarted);

    typeInto(get<QComboBox>("cmbSQLServerName"),
             qEnvironmentVariable("BRV_PG_HOST") + QLatin1Char(',') + qEnvironmentVariable("BRV_PG_PORT"));
    typeInto(get<QLineEdit>("txtSQLUsername"), qEnvironmentVariable("BRV_PG_USER"));
    typeInto(get<QLineEdit>("txtSQLPassword"), qEnvironmentVariable("BRV_PG_PASSWORD"));
    ASSERT_TRUE(settle());
    // Counted before the first pick, so it covers just the typing in the three boxes. Starting a
    // listing per keystroke would give a far higher number.
    EXPECT_EQ(started.count(), 1) << "the keystrokes gave one listing";
    auto* databases = get<QComboBox>("cmbSQLDatabase");
    ASSERT_TRUE(databases->isEnabled());
    pickEntry(databases, QStringLiteral("brv_contacts"));
    ASSERT_TRUE(settle());
    pickEntry(get<QComboBox>("cmbSQLTableOrQuery"), QStringLiteral("contacts"));
    ASSERT_TRUE(settle());
    pickEntry(get<QComboBox>("cmbToAddress"), QStringLiteral("email"));
    pickEntry(get<QComboBox>("cmbFirstName"), QStringLiteral("first_name"));
    pickEntry(get<QComboBox>("cmbLastName"), QStringLiteral("last_name"));
    pickEntry(get<QComboBox>("cmbOther1"), QStringLiteral("postcode"));

    ASSERT_TRUE(sendAll());
    ASSERT_TRUE(smtp.waitForMessages(3));
    EXPECT_EQ(smtp.messages().size(), 3); // Bob has no address
}

// --- what the panel shows besides the lists -----------------------------------------------------

TEST_F(Step1PanelTest, ABrokenSourceIsNamedInTheStatusBarAndForgottenOnReset)
{
    get<QRadioButton>("optDatabaseType_3")->click();
    window->prompter().setNextFileName(scratch.file(QStringLiteral("gone.csv")));
    get<QToolButton>("cmdTextBrowse")->click();
    // The listing may or may not have ended by now, so the check ties the wait cursor to isBusy()
    // and does not expect either state.
    EXPECT_EQ(QApplication::overrideCursor() != nullptr, logic()->isBusy());
    ASSERT_TRUE(settle());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(panel1().startsWith(QStringLiteral("No columns listed: "))) << panel1().toStdString();
    EXPECT_TRUE(panel1().contains(QStringLiteral("gone.csv")));
    // The chosen path stays in its box although the file could not be read.
    EXPECT_EQ(get<QLineEdit>("txtTextFileName")->text(), scratch.file(QStringLiteral("gone.csv")));
    for (const char* name : FieldMapNames) {
        EXPECT_FALSE(get<QComboBox>(name)->isEnabled());
    }

    // Choosing a source type resets the panel and the window's idle look.
    window->ShowStep(2);
    // The click is made while step 2 is current, so the check of currentStep() below shows that
    // choosing a source type brings the window back to step 1.
    get<QRadioButton>("optDatabaseType_4")->click();
    EXPECT_TRUE(panel1().isEmpty());
    EXPECT_EQ(window->currentStep(), 1);
    EXPECT_TRUE(get<QLineEdit>("txtTextFileName")->text().isEmpty());
    EXPECT_TRUE(get<QWidget>("frDatabaseInfo_4")->isVisible());
    EXPECT_FALSE(get<QWidget>("frDatabaseInfo_3")->isVisible());
}

TEST_F(Step1PanelTest, ASavedTableMissingFromTheListStaysAsTheListsText)
{
    // As a project load sets the values: the file, the password (which lists the tables), the
    // table at once, before the tables have come.
    get<QRadioButton>("optDatabaseType_1")->click();
    logic()->setText(Input::AccessFile, testDataPath(QStringLiteral("mdb/jackcess_testV1997.mdb")));
    logic()->setText(Input::AccessPassword, QString());
    logic()->setText(Input::AccessTable, QStringLiteral("Removed"));
    ASSERT_TRUE(settle());
    auto* tables = get<QComboBox>("cmbAccessTableOrQuery");
    // The four entries are the file's own tables. "Removed" is kept as the combo's text and in the
    // project without becoming a fifth entry, and with no such table there are no columns, so the
    // role lists stay disabled.
    EXPECT_EQ(tables->count(), 4);
    EXPECT_TRUE(tables->isEnabled());
    EXPECT_EQ(tables->currentText(), QStringLiteral("Removed"));
    EXPECT_EQ(window->project().source.accessTable, QStringLiteral("Removed"));
    EXPECT_FALSE(get<QComboBox>("cmbToAddress")->isEnabled());
}

TEST_F(Step1PanelTest, TheScanFillsTheServerListAndGivesItsControlsBack)
{
    // The answer describes two instances. DB-EAST with MSSQLSERVER, the default instance, is
    // expected as "db-east", and DB-WEST with Reports as "db-west\reports": lower case, with the
    // instance added only when it is a named one.
    SqlBrowserResponder browser(SqlBrowserResponder::answer("ServerName;DB-EAST;InstanceName;MSSQLSERVER;;"
                                                            "ServerName;DB-WEST;InstanceName;Reports;;"));
    AppSettings s = window->settings();
    s.scanTargets = browser.target();
    window->setSettings(s);
    logic()->setScanWindow(std::chrono::seconds(60)); // it ends as soon as the browser has answered
    typeInto(get<QLineEdit>("txtSQLUsername"), QStringLiteral("sa"));

    auto* scan = get<QToolButton>("cmdSQLScan");
    auto* servers = get<QComboBox>("cmbSQLServerName");
    scan->click();
    // No events are processed between the click and these checks, so the scan has to disable its
    // controls and clear the typed user name within the click itself.
    EXPECT_FALSE(scan->isEnabled());
    EXPECT_FALSE(servers->isEnabled());
    EXPECT_TRUE(get<QLineEdit>("txtSQLUsername")->text().isEmpty());
    EXPECT_EQ(get<QLabel>("lblSQLScan")->text(), QStringLiteral("Scan for SQL Servers"));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(scan->isEnabled());
    EXPECT_TRUE(servers->isEnabled());
    ASSERT_EQ(servers->count(), 2);
    EXPECT_EQ(servers->itemText(0), QStringLiteral("db-east"));
    EXPECT_EQ(servers->itemText(1), QStringLiteral("db-west\\reports"));
    // Unlike the table lists, the server list comes back with its first entry chosen, and the
    // project takes that name as well.
    EXPECT_EQ(servers->currentText(), QStringLiteral("db-east"));
    EXPECT_EQ(window->project().source.sqlServerName, QStringLiteral("db-east"));
    EXPECT_FALSE(get<QComboBox>("cmbSQLDatabase")->isEnabled());
}

TEST_F(Step1PanelTest, TheWindowAnswersWhileAListingWaitsOnAServerThatNeverAnswers)
{
    // A server that accepts connections and never says a word.
    QTcpServer silent;
    // Port 0 lets the system choose a free port, which serverPort() gives back for the text typed
    // below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> accepted;
    // The server owns the sockets it hands out, so the list just points at them. They stay open
    // until `silent` is destroyed at the end of the test, which keeps the listing waiting until
    // then.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            accepted << socket;
        }
    });
    useSmtp(QString(), QStringLiteral("FreeTDS"));

    typeInto(get<QComboBox>("cmbSQLServerName"), QStringLiteral("127.0.0.1,%1").arg(silent.serverPort()));
    typeInto(get<QLineEdit>("txtSQLUsername"), QStringLiteral("sa"));
    typeInto(get<QLineEdit>("txtSQLPassword"), QStringLiteral("secret"));
    // The listing of the burst reaches the server, or ends at once where no driver is installed.
    ASSERT_TRUE(waitUntil([&] { return !accepted.isEmpty() || logic()->isSettled(); }, 60000));
    // Settled without a connection means the listing ended before it reached the server, so there
    // is nothing here to test.
    if (accepted.isEmpty()) {
        GTEST_SKIP() << "the FreeTDS ODBC driver is not set up: run through scripts/with-services.sh";
    }
    EXPECT_EQ(accepted.size(), 1) << "one listing for the burst of keystrokes";
    EXPECT_TRUE(logic()->isBusy());
    // Fatal, because the next line dereferences the cursor.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    // The window's event loop delivers a queued call while the listing waits.
    bool delivered = false;
    QMetaObject::invokeMethod(
        window.get(), [&delivered] { delivered = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return delivered; }));
    // Still being busy shows that the queued call arrived during the wait and not after the
    // listing had given up.
    EXPECT_TRUE(logic()->isBusy()) << "the listing is still waiting for the server";
    EXPECT_EQ(accepted.first()->state(), QAbstractSocket::ConnectedState);
    // Keys still reach the controls, and what is typed is kept.
    typeInto(get<QLineEdit>("txtSQLUsername"), QStringLiteral("x"));
    EXPECT_EQ(get<QLineEdit>("txtSQLUsername")->text(), QStringLiteral("sax"));
    EXPECT_FALSE(get<QComboBox>("cmbSQLDatabase")->isEnabled());

    // Closing the window does not wait for the listing: it is gone while the server still holds
    // the listing's connection.
    window->prompter().setNextExitChoice(Prompter::ExitChoice::Exit);
    EXPECT_TRUE(window->close());
    // Destroys the window while its listing is still blocked. The events processed afterwards
    // would bring out anything that still reached for the window.
    window.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(accepted.first()->state(), QAbstractSocket::ConnectedState);
    // The thread that runs the listing outlives the window: it is still held by the silent server,
    // and close() did not wait for it.
    EXPECT_GE(BackgroundWork::threadsRunning(), 1);
}

TEST_F(Step1PanelTest, EveryControlHasAnAccessibleName)
{
    QStringList unnamed;
    QList<QWidget*> controls = window->step1()->findChildren<QWidget*>();
    // The two message boxes are not looked up through step 1, so they are added by name.
    controls << get<QPlainTextEdit>("txtBody") << get<QPlainTextEdit>("txtHTMLBody");
    for (QWidget* w : controls) {
        // A line edit directly inside a combo box is left out, since the combo box is the control
        // that carries the name.
        const bool control = qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr
            || qobject_cast<QPlainTextEdit*>(w) != nullptr
            || (qobject_cast<QLineEdit*>(w) != nullptr && qobject_cast<QComboBox*>(w->parentWidget()) == nullptr);
        if (!control) {
            continue;
        }
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        // A control without an accessible interface counts as unnamed too. The names are collected
        // first, so one failure lists all of them.
        if (a == nullptr || a->text(QAccessible::Name).trimmed().isEmpty()) {
            unnamed << w->objectName();
        }
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(get<QComboBox>("cmbToAddress")->accessibleName(), QStringLiteral("To Email Field"));
    EXPECT_EQ(get<QLineEdit>("txtSQLPassword")->accessibleName(), QStringLiteral("Password"));
    EXPECT_EQ(get<QPlainTextEdit>("txtBody")->accessibleName(), QStringLiteral("Text Message"));
    EXPECT_EQ(get<QPlainTextEdit>("txtHTMLBody")->accessibleName(), QStringLiteral("HTML Message"));
}

} // namespace

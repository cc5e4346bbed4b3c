/*
 * Holds the values of a data source panel and keeps its dependent lists in step with them: a
 * changed input empties the lists that hang on it and, once the needed inputs are in, a new
 * listing runs through m_work. Typed edits wait for a pause, picks start at once. Every level
 * carries a generation number, so a result for inputs that have since changed is dropped on
 * arrival. load() replays a saved source as steps that wait for each other's listings, while
 * restore() puts the values in and lists nothing. updateState() turns the flags into the busy and
 * settled signals and sends a waiting load on, so it has to follow a change of those flags.
 */
#include "DataSourcePanelLogic.h"

#include "SqlServerDiscovery.h"
#include "base/AppFolder.h"
#include "base/Blanks.h"
#include "base/Prompter.h"
#include "logs/ErrorLog.h"

#include <QScopedValueRollback>
#include <QStringListModel>

#include <exception>

using Input = DataSourcePanelLogic::Input;
using List = DataSourcePanelLogic::List;
using Edit = DataSourcePanelLogic::Edit;

namespace {

int index(List list)
{
    return static_cast<int>(list);
}

// The Browse button of a file source: its box, dialog title and filter.
struct BrowseTarget
{
    Input box;
    QString title;
    QString filter;
};

// Gives nothing for SQL Server, which has no file to pick; browse() then returns without showing a
// dialog.
std::optional<BrowseTarget> browseTarget(SourceType type)
{
    switch (type) {
    case SourceType::Access:
        return BrowseTarget {Input::AccessFile, QStringLiteral("Select Access Contact File.."),
                             QStringLiteral("Access Database (*.mdb;*.accdb)|*.mdb;*.accdb")};
    case SourceType::Excel:
        return BrowseTarget {Input::ExcelFile, QStringLiteral("Select Excel Contact File.."),
                             QStringLiteral("Excel Files (*.xls;*.xlsx;*.ods)|*.xls;*.xlsx;*.ods")};
    case SourceType::TextCsv:
        return BrowseTarget {Input::TextFile, QStringLiteral("Select Text/CSV Contact File.."),
                             QStringLiteral("Text Files (*.txt)|*.txt|CSV Files (*.csv)|*.csv|All Files (*.*)|*.*")};
    case SourceType::Xml:
        return BrowseTarget {Input::XmlFile, QStringLiteral("Select XML Contact File.."),
                             QStringLiteral("XML Files (*.xml)|*.xml|All Files (*.*)|*.*")};
    case SourceType::SqlServer:
        break;
    }
    return std::nullopt;
}

} // namespace

// The name a failed listing is logged under. The three table levels share one, and Fields takes
// the last return.
QString DataSourcePanelLogic::procedureOf(Level level)
{
    switch (level) {
    case Databases:
        return QStringLiteral("PopulateDatabases");
    case SqlTables:
    case AccessTables:
    case ExcelSheets:
        return QStringLiteral("PopulateTables");
    case Fields:
    case LevelCount:
        break;
    }
    return QStringLiteral("PopulateFields");
}

// Picks the failures finishListing shows but does not log. The choice differs by level: CannotOpen
// is logged for Databases but not for the table levels, and Fields leaves out NoSuchTable alone,
// so a refused login at that level is logged.
bool DataSourcePanelLogic::leftOutOfTheLog(Level level, qint32 number)
{
    switch (level) {
    case Databases:
        return number == ErrorNumber::LoginFailed;
    case SqlTables:
    case AccessTables:
    case ExcelSheets:
        return number == ErrorNumber::LoginFailed || number == ErrorNumber::CannotOpen;
    case Fields:
    case LevelCount:
        break;
    }
    return number == ErrorNumber::NoSuchTable;
}

// `source` is a Level or ProblemOfScan, hence the int. Failures without a sentence of their own
// become what could not be listed, a colon and the failure's description.
QString DataSourcePanelLogic::plainWords(int source, SourceType type, const Failure& failure)
{
    // The failures partial input causes get a short sentence of their own: the status bar is narrow.
    if (type == SourceType::SqlServer && source != ProblemOfScan) {
        if (failure.number == ErrorNumber::LoginFailed) {
            return QStringLiteral("The SQL Server refused the user name or password.");
        }
        if (failure.number == ErrorNumber::NoSuchTable) {
            return QStringLiteral("The database has no table, view or procedure of that name.");
        }
        if (failure.number == ErrorNumber::CannotOpen) {
            return source == Databases ? QStringLiteral("The SQL Server cannot be reached.")
                                       : QStringLiteral("The SQL Server cannot open the database.");
        }
    }
    if (type == SourceType::Access && failure.number == ErrorNumber::LoginFailed) {
        return QStringLiteral("The password of the Access database is wrong.");
    }
    QString what;
    switch (source) {
    case Databases:
        what = QStringLiteral("No databases listed");
        break;
    case SqlTables:
    case AccessTables:
        what = QStringLiteral("No tables listed");
        break;
    case ExcelSheets:
        what = QStringLiteral("No sheets listed");
        break;
    case ProblemOfScan:
        what = QStringLiteral("The scan for SQL Servers failed");
        break;
    default:
        what = QStringLiteral("No columns listed");
        break;
    }
    // Line breaks become blanks to keep the message on one line. A CR LF within the text leaves
    // two blanks; those at the ends are trimmed.
    QString why = failure.description;
    why.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return what + QStringLiteral(": ") + why.trimmed();
}

DataSourcePanelLogic::DataSourcePanelLogic(QObject* parent)
    : QObject(parent)
    , m_scanWindow(DefaultScanWindow)
    , m_work(this)
{
    // The models are children of this object and go with it. Later changes replace their entries,
    // not the models, so a pointer from model() holds for this object's lifetime.
    for (auto& model : m_models) {
        model = new QStringListModel(this);
    }
    // The server list belongs to no level, so emptyLevel never disables it.
    m_enabled[static_cast<size_t>(index(List::Servers))] = true;
    m_typingTimer.setSingleShot(true);
    m_typingTimer.setInterval(TypingPause);
    connect(&m_typingTimer, &QTimer::timeout, this, &DataSourcePanelLogic::startPending);
}

DataSourcePanelLogic::~DataSourcePanelLogic()
{
    // Listings in flight are told to give up; nobody waits for them.
    for (LevelState& level : m_levels) {
        // Each job holds its own copy of the shared token, so the flag outlives this object and
        // the job can still read it.
        if (level.cancel) {
            level.cancel->store(true);
        }
    }
    if (m_scanCancel) {
        m_scanCancel->store(true);
    }
}

void DataSourcePanelLogic::setSourceSettings(const SourceSettings& settings)
{
    // startListing copies the settings, so a change here reaches only listings started later.
    m_settings = settings;
}

void DataSourcePanelLogic::setScanTargets(const QString& setting)
{
    // The text is parsed only when a scan runs, so a setting that cannot be parsed shows up as a
    // failed scan and not here.
    m_scanTargets = setting;
}

void DataSourcePanelLogic::setScanWindow(std::chrono::milliseconds window)
{
    m_scanWindow = window;
}

// --- values -----------------------------------------------------------------------------------

namespace {
// The text value of `input` in `fields` (the XML file for the check boxes, which have none).
template <typename Fields> auto& textIn(Fields& fields, Input input)
{
    // The template lets one switch serve both sides: valueOf gets a reference it can write
    // through, text() a const one.
    switch (input) {
    case Input::SqlServerName:
        return fields.sqlServerName;
    case Input::SqlUser:
        return fields.sqlUser;
    case Input::SqlPassword:
        return fields.sqlPassword;
    case Input::SqlDatabase:
        return fields.sqlDatabase;
    case Input::SqlTable:
        return fields.sqlTable;
    case Input::AccessFile:
        return fields.accessFile;
    case Input::AccessPassword:
        return fields.accessPassword;
    case Input::AccessTable:
        return fields.accessTable;
    case Input::ExcelFile:
        return fields.excelFile;
    case Input::ExcelSheet:
        return fields.excelSheet;
    case Input::TextFile:
        return fields.textFile;
    case Input::XmlFile:
    case Input::ExcelHasHeaders:
    case Input::TextHasHeaders:
        break;
    }
    return fields.xmlFile;
}
} // namespace

QString& DataSourcePanelLogic::valueOf(Input input)
{
    // A write through this reference sends no signal; setValue does the comparing and signalling.
    return textIn(m_values, input);
}

QString DataSourcePanelLogic::text(Input input) const
{
    if (input == Input::ExcelHasHeaders || input == Input::TextHasHeaders) {
        return isChecked(input) ? QStringLiteral("1") : QStringLiteral("0");
    }
    return textIn(m_values, input);
}

bool DataSourcePanelLogic::isChecked(Input input) const
{
    if (input == Input::ExcelHasHeaders) {
        return m_values.excelHasHeaders != 0;
    }
    if (input == Input::TextHasHeaders) {
        return m_values.textHasHeaders != 0;
    }
    return false;
}

QString DataSourcePanelLogic::fieldMapText(Role role) const
{
    return m_fieldMap[role];
}

QStringListModel* DataSourcePanelLogic::model(List list) const
{
    return m_models[static_cast<size_t>(index(list))];
}

QStringList DataSourcePanelLogic::entries(List list) const
{
    return model(list)->stringList();
}

bool DataSourcePanelLogic::isEnabled(List list) const
{
    return m_enabled[static_cast<size_t>(index(list))];
}

// Stores and signals but does not run the input's handler. That is what lets resets, Browse and
// the load steps fill several boxes without starting a listing for each; setText is the way that
// runs the handler.
void DataSourcePanelLogic::setValue(Input input, const QString& text)
{
    // For a check box any text but "0" and the empty one means checked, so "false" would check it
    // too.
    if (input == Input::ExcelHasHeaders || input == Input::TextHasHeaders) {
        setCheckedValue(input, text != QLatin1String("0") && !text.isEmpty());
        return;
    }
    // A password the user has touched replaces one kept from a file that could not be decrypted.
    if (input == Input::SqlPassword) {
        // This stands before the comparison below, so the kept password goes even when the text
        // itself does not change, as from empty to empty.
        m_values.sqlPasswordKept.clear();
    } else if (input == Input::AccessPassword) {
        m_values.accessPasswordKept.clear();
    }
    QString& value = valueOf(input);
    if (value == text) {
        return;
    }
    value = text;
    Q_EMIT textChanged(input, text);
}

void DataSourcePanelLogic::setCheckedValue(Input input, bool checked)
{
    // Every input but ExcelHasHeaders lands on the text flag, so callers must pass one of the two
    // check boxes.
    int& value = input == Input::ExcelHasHeaders ? m_values.excelHasHeaders : m_values.textHasHeaders;
    // Any nonzero flag counts as checked: a stored -1 stays -1 when the box is checked again, and
    // no signal goes out.
    if ((value != 0) == checked) {
        return;
    }
    value = checked ? 1 : 0;
    Q_EMIT checkedChanged(input, checked);
}

// The way in for an edit: it ends a running load, stores the text and lets the handler refresh
// what depends on it.
void DataSourcePanelLogic::setText(Input input, const QString& text, Edit edit)
{
    endLoad();
    if (input == Input::ExcelHasHeaders || input == Input::TextHasHeaders) {
        setChecked(input, text != QLatin1String("0") && !text.isEmpty());
        return;
    }
    // Typing that leaves the text as it was is no edit. A pick of the same text goes on, so
    // picking an entry again empties its dependent lists and lists them anew.
    if (edit == Edit::Typed && valueOf(input) == text) {
        return;
    }
    // The value has to be in place before the handler runs, because the handler checks m_values
    // for completeness and a listing started at once copies them.
    setValue(input, text);
    runHandler(input, edit);
    updateState();
}

void DataSourcePanelLogic::setChecked(Input input, bool checked)
{
    endLoad();
    // A text input is ignored here, though a running load has been ended by then.
    if (input != Input::ExcelHasHeaders && input != Input::TextHasHeaders) {
        return;
    }
    // Unlike a repeated pick in setText, setting the state a box already has lists nothing.
    if (isChecked(input) == checked) {
        return;
    }
    setCheckedValue(input, checked);
    runHandler(input, Edit::Picked);
    updateState();
}

void DataSourcePanelLogic::setFieldMapText(Role role, const QString& text)
{
    endLoad();
    putFieldMapText(role, text);
}

// Writes one role's column without ending a load, for the class's own use. Text that is already
// there sends no signal.
void DataSourcePanelLogic::putFieldMapText(Role role, const QString& text)
{
    if (m_fieldMap[role] == text) {
        return;
    }
    m_fieldMap[role] = text;
    Q_EMIT fieldMapTextChanged(role, text);
}

// Maps an input to the listing its change makes stale, one level down: the login leads to the
// databases, a database to its tables, a table or sheet to its columns. A header flag changes how
// columns are named, so it leads to the columns too.
void DataSourcePanelLogic::runHandler(Input input, Edit edit)
{
    switch (input) {
    case Input::SqlServerName:
    case Input::SqlUser:
    case Input::SqlPassword:
        PopulateDatabases(SourceType::SqlServer, edit);
        break;
    case Input::SqlDatabase:
        PopulateTables(SourceType::SqlServer, edit);
        break;
    case Input::SqlTable:
        PopulateFields(SourceType::SqlServer, edit);
        break;
    case Input::AccessPassword:
        PopulateTables(SourceType::Access, edit);
        break;
    case Input::AccessTable:
        PopulateFields(SourceType::Access, edit);
        break;
    case Input::ExcelSheet:
    case Input::ExcelHasHeaders:
        PopulateFields(SourceType::Excel, edit);
        break;
    case Input::TextHasHeaders:
        PopulateFields(SourceType::TextCsv, edit);
        break;
    case Input::AccessFile:
    case Input::ExcelFile:
    case Input::TextFile:
    case Input::XmlFile:
        break; // filled by Browse, which refreshes itself
    }
}

// --- handlers ---------------------------------------------------------------------------------

void DataSourcePanelLogic::selectSourceType(SourceType type)
{
    endLoad();
    // The type is stored before the reset so that whoever answers the reset's signals already sees
    // the new one. The reset covers the boxes of every source type, so switching away and back
    // does not bring old texts back.
    m_values.sourceType = type;
    ResetSourcePanel();
    Q_EMIT sourceTypeChanged(type);
}

void DataSourcePanelLogic::browse(SourceType type, Prompter& prompter)
{
    endLoad();
    const std::optional<BrowseTarget> target = browseTarget(type);
    if (!target) {
        return;
    }
    const QString current = trimBlanks(text(target->box));
    // The dialog gives the current name back on Cancel, and the refresh runs for it all the same.
    const QString chosen = prompter.fileDialog(false, AppFolder(), target->title, target->filter, current);
    setValue(target->box, chosen);
    // Access and Excel need a table or sheet chosen before columns can be listed. Text and XML
    // files have no such level and go straight to their columns.
    if (type == SourceType::Access || type == SourceType::Excel) {
        PopulateTables(type, Edit::Picked);
    } else {
        PopulateFields(type, Edit::Picked);
    }
    updateState();
}

void DataSourcePanelLogic::cmdSQLScan()
{
    endLoad();
    // A second press during a scan does nothing, so the running scan keeps its token and
    // generation.
    if (m_scanning) {
        return;
    }
    // m_scanning is the state the scan's controls show, m_scanRunning whether a result is still
    // awaited. They differ while PopulateServers replaces a scan: the old one is dropped, but the
    // controls stay in their scanning state.
    m_scanning = true;
    Q_EMIT scanningChanged(true);
    PopulateServers(SourceType::SqlServer);
    // Nothing is running here when no thread could be started, because finishScan has then already
    // been called inside PopulateServers.
    if (!m_scanRunning) {
        m_scanning = false;
        Q_EMIT scanningChanged(false);
    }
    updateState();
}

// Puts a saved state in directly. No handler runs and no listing starts, so the lists stay empty
// and disabled beside the restored texts.
void DataSourcePanelLogic::restore(const SourceFields& source, const FieldMap& fieldMap)
{
    endLoad();
    m_typingTimer.stop();
    // The levels are emptied before the new values go in, because emptyLevel also clears the texts
    // and the field map; the other way round it would wipe what is being restored.
    for (int level = 0; level < LevelCount; ++level) {
        emptyLevel(static_cast<Level>(level));
    }
    abandonScan();
    setModelEntries(List::Servers, {});
    m_values = source;
    m_fieldMap = fieldMap;
    Q_EMIT sourceTypeChanged(m_values.sourceType);
    // The values were replaced as a whole, without setValue's comparison, so a signal goes out for
    // every box, changed or not.
    for (Input input : {Input::SqlServerName, Input::SqlUser, Input::SqlPassword, Input::SqlDatabase, Input::SqlTable,
                        Input::AccessFile, Input::AccessPassword, Input::AccessTable, Input::ExcelFile,
                        Input::ExcelSheet, Input::TextFile, Input::XmlFile}) {
        Q_EMIT textChanged(input, text(input));
    }
    Q_EMIT checkedChanged(Input::ExcelHasHeaders, isChecked(Input::ExcelHasHeaders));
    Q_EMIT checkedChanged(Input::TextHasHeaders, isChecked(Input::TextHasHeaders));
    for (int role = 0; role < RoleCount; ++role) {
        Q_EMIT fieldMapTextChanged(static_cast<Role>(role), m_fieldMap.columns[static_cast<size_t>(role)]);
    }
    setProblem(QString(), -1);
    updateState();
}

// Turns the source into a list of steps in the order a user would fill the panel, from the type
// down to the field map. A box whose text an earlier step empties gets a later step of its own.
void DataSourcePanelLogic::load(const SourceFields& source, const FieldMap& fieldMap)
{
    endLoad();
    // The new id makes a call still queued for an earlier load end without running a step.
    m_load = Load {++m_loadId, source, fieldMap, {}, 0, false};
    std::vector<std::function<void()>>& steps = m_load->steps;
    const SourceFields& s = m_load->source;
    steps.emplace_back([this, type = s.sourceType] { selectSourceType(type); });
    switch (s.sourceType) {
    case SourceType::SqlServer:
        // Server, user name and password give one database listing, as the last of the three would.
        steps.emplace_back([this, s] {
            setValue(Input::SqlServerName, s.sqlServerName);
            setValue(Input::SqlUser, s.sqlUser);
            setValue(Input::SqlPassword, s.sqlPassword);
            // setValue has just cleared the kept password, so it is put back here, and before the
            // listing below copies m_values.
            m_values.sqlPasswordKept = s.sqlPasswordKept;
            PopulateDatabases(SourceType::SqlServer, Edit::Picked);
        });
        steps.emplace_back([this, s] { setText(Input::SqlDatabase, s.sqlDatabase, Edit::Picked); });
        // The table cannot share a step with the database: setting the database empties the table
        // box and lists the tables anew.
        steps.emplace_back([this, s] { setText(Input::SqlTable, s.sqlTable, Edit::Picked); });
        break;
    case SourceType::Access:
        steps.emplace_back([this, s] {
            setValue(Input::AccessFile, s.accessFile);
            setText(Input::AccessPassword, s.accessPassword, Edit::Picked);
            m_values.accessPasswordKept = s.accessPasswordKept;
        });
        steps.emplace_back([this, s] { setText(Input::AccessTable, s.accessTable, Edit::Picked); });
        break;
    case SourceType::Excel:
        // The sheets are listed as Browse lists them, so the sheet list is there to pick from.
        steps.emplace_back([this, s] {
            setValue(Input::ExcelFile, s.excelFile);
            setCheckedValue(Input::ExcelHasHeaders, s.excelHasHeaders != 0);
            PopulateTables(SourceType::Excel, Edit::Picked);
        });
        steps.emplace_back([this, s] {
            // A sheet listing that failed or came back empty leaves the list disabled, so it is
            // enabled here whatever the outcome.
            setEnabled(List::ExcelSheets, true);
            setText(Input::ExcelSheet, s.excelSheet, Edit::Picked);
        });
        break;
    case SourceType::TextCsv:
        // The columns are listed whatever the header flag (a flag already clear would list nothing).
        steps.emplace_back([this, s] {
            setValue(Input::TextFile, s.textFile);
            setCheckedValue(Input::TextHasHeaders, s.textHasHeaders != 0);
            PopulateFields(SourceType::TextCsv, Edit::Picked);
        });
        break;
    case SourceType::Xml:
        steps.emplace_back([this, s] {
            setValue(Input::XmlFile, s.xmlFile);
            PopulateFields(SourceType::Xml, Edit::Picked);
        });
        break;
    }
    // The field map comes last because each step before it empties the Fields level and with it
    // every role's text. The column listing that finishes in between sets the entries only and
    // leaves the texts alone.
    steps.emplace_back([this, map = m_load->fieldMap] {
        for (int role = 0; role < RoleCount; ++role) {
            putFieldMapText(static_cast<Role>(role), map[static_cast<Role>(role)]);
        }
    });
    updateState();
    // The steps begin once the caller has returned, so that loaded() always comes after load().
    QMetaObject::invokeMethod(
        this, [this, id = m_load->id] { runLoadSteps(id); }, Qt::QueuedConnection);
}

// Runs steps until one leaves a listing under way, then marks the load as waiting and returns;
// updateState queues this method again once the listings have settled. A step with incomplete
// inputs starts nothing, so the loop takes the next one straight away.
void DataSourcePanelLogic::runLoadSteps(quint64 id)
{
    while (m_load && m_load->id == id && !m_load->waiting) {
        if (m_load->next == m_load->steps.size()) {
            // The load is cleared before updateState, since isBusy and isSettled count it.
            // Listeners therefore get settled() before loaded().
            m_load.reset();
            updateState();
            Q_EMIT loaded();
            return;
        }
        // The step is a copy: a listener that calls load() while it runs replaces m_load, and with
        // it the vector the step came from. The id test after the step notices the same case.
        const std::function<void()> step = m_load->steps[m_load->next++];
        {
            // While this flag is set endLoad does nothing, so a step can use setText and
            // selectSourceType without ending the load it belongs to. The rollback resets the flag
            // even if the step throws.
            const QScopedValueRollback<bool> stepping(m_loadStepping, true);
            step();
        }
        if (m_load && m_load->id == id && !listingsSettled()) {
            m_load->waiting = true;
        }
    }
}

// Drops the steps not yet run. What earlier steps have set stays, listings already running go on,
// and loaded() is not sent for this load.
void DataSourcePanelLogic::endLoad()
{
    if (m_loadStepping || !m_load) {
        return;
    }
    m_load.reset();
    updateState();
}

// --- procedures -------------------------------------------------------------------------------

void DataSourcePanelLogic::ResetSourcePanel()
{
    endLoad();
    m_typingTimer.stop();
    // 1. The server list and the login.
    abandonScan();
    setModelEntries(List::Servers, {});
    // The boxes are emptied through setValue throughout, so no handler starts a listing during the
    // reset.
    setValue(Input::SqlServerName, QString());
    setValue(Input::SqlUser, QString());
    setValue(Input::SqlPassword, QString());
    // 2. Tables, then databases.
    emptyLevel(SqlTables);
    emptyLevel(Databases);
    // 3. Access.
    setValue(Input::AccessFile, QString());
    setValue(Input::AccessPassword, QString());
    emptyLevel(AccessTables);
    // 4. Excel.
    setValue(Input::ExcelFile, QString());
    emptyLevel(ExcelSheets);
    setCheckedValue(Input::ExcelHasHeaders, false);
    // 5., 6. Text and XML.
    setValue(Input::TextFile, QString());
    setCheckedValue(Input::TextHasHeaders, false);
    setValue(Input::XmlFile, QString());
    // 7. The field map: emptied and disabled.
    emptyLevel(Fields);
    // 8. The window's idle look, its status text included.
    setProblem(QString(), -1);
    Q_EMIT panelReset();
    updateState();
}

void DataSourcePanelLogic::SetFieldMapCombos(int code)
{
    // Code 1 empties the field map and cancels its listing but leaves its enabled state alone; 2
    // and 3 change only that state, and other codes change nothing.
    switch (code) {
    case 1:
        emptyLevel(Fields, false);
        break;
    case 2:
        setEnabled(List::FieldMap, true);
        break;
    case 3:
        setEnabled(List::FieldMap, false);
        break;
    default:
        break;
    }
    updateState();
}

void DataSourcePanelLogic::PopulateDatabases(SourceType type, Edit edit)
{
    // Emptying comes before the inputs are checked, so the entries of an old login disappear even
    // when the new one is incomplete and nothing is listed.
    emptyLevel(Fields);
    if (type == SourceType::SqlServer) {
        emptyLevel(SqlTables);
        emptyLevel(Databases);
        // A login with an empty password cannot list databases: nothing is asked until all three are in.
        if (inputsComplete(Databases, type)) {
            schedule(Databases, type, edit);
        }
    }
    updateState();
}

void DataSourcePanelLogic::PopulateTables(SourceType type, Edit edit)
{
    // The columns go for every type, although text and XML files have no table level and get
    // nothing more from this method.
    emptyLevel(Fields);
    std::optional<Level> level;
    switch (type) {
    case SourceType::SqlServer:
        level = SqlTables;
        break;
    case SourceType::Access:
        level = AccessTables;
        break;
    case SourceType::Excel:
        level = ExcelSheets;
        break;
    case SourceType::TextCsv:
    case SourceType::Xml:
        break;
    }
    if (level) {
        // Only the table level is emptied. The database list stays, because the database chosen
        // from it is an input of this listing.
        emptyLevel(*level);
        if (inputsComplete(*level, type)) {
            schedule(*level, type, edit);
        }
    }
    updateState();
}

void DataSourcePanelLogic::PopulateFields(SourceType type, Edit edit)
{
    // The table or sheet stays as it is, as it is the input here; only the columns are renewed.
    emptyLevel(Fields);
    if (inputsComplete(Fields, type)) {
        schedule(Fields, type, edit);
    }
    updateState();
}

void DataSourcePanelLogic::PopulateServers(SourceType type)
{
    emptyLevel(Fields);
    if (type != SourceType::SqlServer) {
        updateState();
        return;
    }
    // The earlier scan is dropped without scanningChanged(false), since a new one follows at once
    // and the controls would otherwise flicker.
    abandonScan(false);
    setModelEntries(List::Servers, {});
    setValue(Input::SqlServerName, QString());
    // Emptying a user name or password that held text raises its handler, which finds the inputs
    // empty: it empties the database and table lists, as the next step does anyway.
    setValue(Input::SqlUser, QString());
    setValue(Input::SqlPassword, QString());
    emptyLevel(SqlTables);
    emptyLevel(Databases);

    // Problems of the emptied levels went with them; the scan belongs to no level, so its old
    // problem is cleared here.
    if (m_problemSource == ProblemOfScan) {
        setProblem(QString(), -1);
    }
    // The callback takes this number along, and finishScan ignores the result if the member has
    // moved on by then.
    const quint64 generation = ++m_serversGeneration;
    m_scanCancel = std::make_shared<std::atomic_bool>(false);
    const CancelToken cancel = m_scanCancel;
    const QString setting = m_scanTargets;
    const std::chrono::milliseconds window = m_scanWindow;
    // Set before the start, so that a start that fails passes through finishScan like any other
    // ended scan.
    m_scanRunning = true;
    const bool started = m_work.run<Result<QStringList>>(
        [setting, window, cancel]() -> Result<QStringList> {
            // An exception becomes a failure, so it reaches finishScan the same way as an ordinary
            // error and does not leave the job.
            try {
                auto targets = parseScanTargets(setting);
                if (!targets) {
                    return tl::unexpected(targets.error());
                }
                return EnumSQLServers(*targets, window, cancel);
            } catch (const std::exception& e) {
                return fail(ErrorNumber::CannotOpen, QString::fromLocal8Bit(e.what()));
            }
        },
        [this, generation](Result<QStringList> result) { finishScan(generation, result); });
    if (!started) {
        finishScan(generation,
                   fail(ErrorNumber::CannotOpen, QStringLiteral("No thread could be started for the scan.")));
    }
    updateState();
}

// --- the cascade's machinery ------------------------------------------------------------------

void DataSourcePanelLogic::abandonScan(bool controlsBack)
{
    // The raised generation is what keeps a late result out. The cancel flag only asks the job to
    // stop early, and a result may still arrive after it is set.
    ++m_serversGeneration;
    if (m_scanCancel) {
        m_scanCancel->store(true);
        m_scanCancel.reset();
    }
    m_scanRunning = false;
    if (controlsBack && m_scanning) {
        m_scanning = false;
        Q_EMIT scanningChanged(false);
    }
}

void DataSourcePanelLogic::emptyLevel(Level level, bool disable)
{
    // Forgets what the level shows and what it is waiting for. The new generation makes
    // finishListing drop a result under way, and clearing `pending` keeps the typing timer from
    // starting a listing for inputs that are gone.
    LevelState& state = m_levels[level];
    ++state.generation;
    if (state.cancel) {
        state.cancel->store(true);
        state.cancel.reset();
    }
    state.running = false;
    state.pending = false;
    // A problem is cleared only together with the level that raised it; one from another level
    // stays on show.
    if (m_problemSource == level) {
        setProblem(QString(), -1);
    }
    const List list = listOf(level);
    setModelEntries(list, {});
    if (level == Fields) {
        for (int role = 0; role < RoleCount; ++role) {
            putFieldMapText(static_cast<Role>(role), QString());
        }
    } else {
        // Indexed by level, so the entries must stand in the order of the Level values that come
        // before Fields.
        static constexpr std::array<Input, Fields> texts {Input::SqlDatabase, Input::SqlTable, Input::AccessTable,
                                                          Input::ExcelSheet};
        // setValue and not setText: the handler would call a Populate method, which empties levels
        // again and may start a listing.
        setValue(texts[static_cast<size_t>(level)], QString());
    }
    if (disable) {
        setEnabled(list, false);
    }
}

DataSourcePanelLogic::List DataSourcePanelLogic::listOf(Level level)
{
    // Also indexed by level and bound to the order of the enum. The server list is missing because
    // the scan has a generation and token of its own.
    static constexpr std::array<List, LevelCount> lists {List::Databases, List::SqlTables, List::AccessTables,
                                                         List::ExcelSheets, List::FieldMap};
    return lists[static_cast<size_t>(level)];
}

void DataSourcePanelLogic::setEnabled(List list, bool enabled)
{
    bool& state = m_enabled[static_cast<size_t>(index(list))];
    if (state == enabled) {
        return;
    }
    state = enabled;
    Q_EMIT enabledChanged(list, enabled);
}

void DataSourcePanelLogic::setModelEntries(List list, const QStringList& entries)
{
    QStringListModel* m = model(list);
    // setStringList resets the model, which costs attached views their current item and selection,
    // so equal entries are not set again.
    if (m->stringList() != entries) {
        m->setStringList(entries);
    }
}

bool DataSourcePanelLogic::inputsComplete(Level level, SourceType type) const
{
    // Completeness is judged on the result of TrimmedSourceFields, while m_values keeps the texts
    // as entered.
    const SourceFields f = TrimmedSourceFields(m_values);
    const bool login = !f.sqlServerName.isEmpty() && !f.sqlUser.isEmpty() && !f.sqlPassword.isEmpty();
    switch (level) {
    case Databases:
        return login;
    case SqlTables:
        return login && !f.sqlDatabase.isEmpty();
    case AccessTables:
        // The Access password is not required, since a database may have none; a wrong or absent
        // one shows up as a failure of the listing.
        return !f.accessFile.isEmpty();
    case ExcelSheets:
        return !f.excelFile.isEmpty();
    case Fields:
        switch (type) {
        case SourceType::SqlServer:
            return login && !f.sqlDatabase.isEmpty() && !f.sqlTable.isEmpty();
        case SourceType::Access:
            return !f.accessFile.isEmpty() && !f.accessTable.isEmpty();
        case SourceType::Excel:
            return !f.excelFile.isEmpty() && !f.excelSheet.isEmpty();
        case SourceType::TextCsv:
            return !f.textFile.isEmpty();
        case SourceType::Xml:
            return !f.xmlFile.isEmpty();
        }
        return false;
    case LevelCount:
        break;
    }
    return false;
}

void DataSourcePanelLogic::schedule(Level level, SourceType type, Edit edit)
{
    LevelState& state = m_levels[level];
    // Kept with the level because a typed edit starts its listing later, from the timer, where the
    // type is no longer at hand.
    state.type = type;
    // One timer serves all levels, so typing in one box also puts off a listing pending at
    // another. Three keystrokes within the pause give one listing, for the last text.
    if (edit == Edit::Typed) {
        state.pending = true;
        m_typingTimer.start(); // each keystroke starts the pause again
    } else {
        startListing(level);
    }
}

void DataSourcePanelLogic::startPending()
{
    for (int level = 0; level < LevelCount; ++level) {
        // A level emptied since the keystroke has lost its flag, so only listings that are still
        // wanted start here.
        if (m_levels[static_cast<size_t>(level)].pending) {
            startListing(static_cast<Level>(level));
        }
    }
    updateState();
}

void DataSourcePanelLogic::startListing(Level level)
{
    LevelState& state = m_levels[level];
    state.pending = false;
    state.running = true;
    state.cancel = std::make_shared<std::atomic_bool>(false);
    // The job gets copies of the values, settings and token and touches no member, so edits made
    // while it runs cannot reach it. An edit that matters empties the level and thereby outdates
    // its generation.
    SourceFields fields = m_values;
    // The listing goes by the type it was scheduled for.
    fields.sourceType = state.type;
    const SourceSettings settings = m_settings;
    const CancelToken cancel = state.cancel;
    // The number is not raised here: the Populate methods call emptyLevel before schedule, so it
    // already belongs to this listing alone.
    const quint64 generation = state.generation;
    const bool started = m_work.run<Result<QStringList>>(
        [level, fields, settings, cancel]() -> Result<QStringList> {
            try {
                switch (level) {
                case Databases:
                    return ListDatabases(fields, settings, cancel);
                // The three table levels share one call, which tells them apart by the source type
                // set in `fields`.
                case SqlTables:
                case AccessTables:
                case ExcelSheets:
                    return ListTables(fields, settings, cancel);
                case Fields:
                case LevelCount:
                    break;
                }
                return ListFields(fields, settings, cancel);
            } catch (const std::exception& e) {
                return fail(ErrorNumber::CannotOpen, QString::fromLocal8Bit(e.what()));
            }
        },
        [this, level, generation](Result<QStringList> result) { finishListing(level, generation, result); });
    // Sent before a failed start is handled, so listeners see the listing start before they see
    // its problem.
    Q_EMIT listingStarted(listOf(level));
    if (!started) {
        finishListing(level, generation,
                      fail(ErrorNumber::CannotOpen, QStringLiteral("No thread could be started for the listing.")));
    }
}

// Takes the result of a listing, or the failure to start one. After a failure the level stays as
// emptyLevel left it, without entries, and a cancelled listing is neither logged nor shown.
void DataSourcePanelLogic::finishListing(Level level, quint64 generation, const Result<QStringList>& result)
{
    LevelState& state = m_levels[level];
    if (generation != state.generation) {
        return; // its inputs changed meanwhile: never shown, never logged
    }
    state.running = false;
    state.cancel.reset();
    if (result) {
        switch (level) {
        case Databases:
        case SqlTables:
        case AccessTables:
        case ExcelSheets: {
            const List list = listOf(level);
            setModelEntries(list, *result);
            // Enabled as soon as a first name is added; an empty result leaves it disabled.
            setEnabled(list, !result->isEmpty());
            break;
        }
        case Fields:
            // All nine lists get the same entries, no empty one; their texts stay as they are.
            setModelEntries(List::FieldMap, *result);
            // Unlike the lists above, the field map is enabled even when no column came back.
            setEnabled(List::FieldMap, true);
            break;
        case LevelCount:
            break;
        }
        if (m_problemSource == level) {
            setProblem(QString(), -1);
        }
    } else if (result.error().number != ErrorNumber::Cancelled) {
        // Leaving a failure out of the log does not hide it: the problem below is set either way.
        if (!leftOutOfTheLog(level, result.error().number)) {
            WriteErrorLog(procedureOf(level), result.error());
        }
        setProblem(plainWords(level, state.type, result.error()), level);
    }
    updateState();
}

void DataSourcePanelLogic::finishScan(quint64 generation, const Result<QStringList>& result)
{
    if (generation != m_serversGeneration) {
        return; // the panel was reset meanwhile
    }
    // Cleared before setText below, which calls updateState and would otherwise still find the
    // scan running.
    m_scanRunning = false;
    m_scanCancel.reset();
    if (result) {
        setModelEntries(List::Servers, *result);
        // With no server found the name box stays empty and no handler runs.
        if (!result->isEmpty()) {
            // Selecting the first server is a pick: its handler lists the databases if it can.
            setText(Input::SqlServerName, result->first(), Edit::Picked);
        }
    } else if (result.error().number != ErrorNumber::Cancelled) {
        WriteErrorLog(QStringLiteral("PopulateServers"), result.error());
        setProblem(plainWords(ProblemOfScan, SourceType::SqlServer, result.error()), ProblemOfScan);
    }
    // The scan's controls come back after every scan, a failed one too.
    if (m_scanning) {
        m_scanning = false;
        Q_EMIT scanningChanged(false);
    }
    updateState();
}

void DataSourcePanelLogic::setProblem(const QString& problem, int source)
{
    // One problem is held at a time, with -1 for none. The source is stored before the texts are
    // compared, because another level may fail with the same words and must then be the one that
    // can clear them.
    m_problemSource = problem.isEmpty() ? -1 : source;
    if (m_problem == problem) {
        return;
    }
    m_problem = problem;
    Q_EMIT problemChanged(problem);
}

bool DataSourcePanelLogic::isBusy() const
{
    // A load counts as busy from beginning to end, between its steps too. A listing that still
    // waits for the typing pause does not, so the panel can be neither busy nor settled.
    if (m_load || m_scanRunning) {
        return true;
    }
    for (const LevelState& level : m_levels) {
        if (level.running) {
            return true;
        }
    }
    return false;
}

// Leaves the load itself out of account, unlike isSettled. A waiting load goes on when this turns
// true; if it asked isSettled, it would wait for its own end.
bool DataSourcePanelLogic::listingsSettled() const
{
    if (m_scanRunning) {
        return false;
    }
    for (const LevelState& level : m_levels) {
        if (level.running || level.pending) {
            return false;
        }
    }
    return true;
}

bool DataSourcePanelLogic::isSettled() const
{
    return !m_load && listingsSettled();
}

void DataSourcePanelLogic::whenSettled(QObject* context, std::function<void()> callback)
{
    if (isSettled()) {
        // Queued even though nothing is awaited, so the callback does not run before this method
        // has returned.
        QMetaObject::invokeMethod(context, std::move(callback), Qt::QueuedConnection);
        return;
    }
    // The QPointer turns null when the context is deleted, and updateState then skips the
    // callback. Entries stay until the panel next changes from unsettled to settled.
    m_settledCallbacks.append({QPointer<QObject>(context), std::move(callback)});
}

// Called after changes to the load, scan or listing flags. It compares the current state with the
// one last announced, so extra calls send no signal.
void DataSourcePanelLogic::updateState()
{
    if (m_load && m_load->waiting && listingsSettled()) {
        // Turned off before the call is queued, so further calls of this method do not queue the
        // next step twice. Queuing also lets the handler that brought us here finish first.
        m_load->waiting = false;
        QMetaObject::invokeMethod(
            this, [this, id = m_load->id] { runLoadSteps(id); }, Qt::QueuedConnection);
    }
    const bool busy = isBusy();
    if (busy != m_busy) {
        // Stored before the signal goes out, so a slot that leads back here compares with the new
        // state and does not announce it again.
        m_busy = busy;
        Q_EMIT busyChanged(busy);
    }
    // Worked out only now, since a slot of busyChanged may have started or ended something.
    const bool nowSettled = isSettled();
    if (nowSettled == m_settled) {
        return;
    }
    m_settled = nowSettled;
    // Becoming unsettled is only noted; the signal and the callbacks belong to the change back.
    if (!nowSettled) {
        return;
    }
    Q_EMIT settled();
    // The list is taken out of the member first: a callback may call whenSettled or start a
    // listing that leads back here, and must neither change the list being walked nor be run a
    // second time.
    const auto callbacks = std::exchange(m_settledCallbacks, {});
    for (const auto& [context, callback] : callbacks) {
        if (context) {
            callback();
        }
    }
}

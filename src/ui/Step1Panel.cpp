/*
 * Builds the controls for choosing a record source and mapping its fields, and ties them to a
 * DataSourcePanelLogic that holds the values. User edits go from a control's signal to the logic,
 * and the logic's signals write back to the controls and emit changed(). m_syncing is above zero
 * while the panel itself writes to a control, so that such a write is not sent back as a user
 * edit. Projects and settings are passed to the logic and not to the controls. The controls have
 * to be built before setTabOrder and bindLogic run, since both use their pointers.
 */
#include "Step1Panel.h"

#include "UiBuild.h"
#include "engine/SourceSettingsOf.h"
#include "projects/AppSettings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace UiBuild;

namespace {
// Constructing the layout with the box installs it there, so the box owns the grid and callers
// need not delete it.
QGridLayout* infoGrid(QGroupBox* box)
{
    auto* grid = new QGridLayout(box);
    grid->setVerticalSpacing(4);
    return grid;
}

// A row of an info box: the caption, the field at its design width, then whatever follows it.
void addRow(QGridLayout* grid, int row, QLabel* label, QWidget* field, QWidget* extra = nullptr,
            QWidget* extra2 = nullptr)
{
    // Column 0 holds the captions, so they line up across the rows of a box. The field and its
    // extras share one nested layout in column 1, whose closing stretch takes the spare width and
    // keeps them together at the left.
    grid->addWidget(label, row, 0);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(field);
    if (extra != nullptr) {
        line->addWidget(extra);
    }
    if (extra2 != nullptr) {
        line->addWidget(extra2);
    }
    line->addStretch(1);
    grid->addLayout(line, row, 1);
}

// The box has no text of its own; the callers put a separate caption in column 0, as for the other
// fields.
QCheckBox* checkBox(QWidget* parent, const QString& name)
{
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    return box;
}

using Input = DataSourcePanelLogic::Input;
using List = DataSourcePanelLogic::List;
using Edit = DataSourcePanelLogic::Edit;

// The value that is the text of a list's drop-down (the field map's texts are the roles').
Input textOf(List list)
{
    switch (list) {
    case List::Servers:
        return Input::SqlServerName;
    case List::Databases:
        return Input::SqlDatabase;
    case List::SqlTables:
        return Input::SqlTable;
    case List::AccessTables:
        return Input::AccessTable;
    // ExcelSheets leaves the switch for the return below. FieldMap does too, although its texts
    // are not held under an Input, so a caller has to handle FieldMap before calling, as the
    // modelReset handler in bindLogic does.
    case List::ExcelSheets:
    case List::FieldMap:
        break;
    }
    return Input::ExcelSheet;
}
} // namespace

Step1Panel::Step1Panel(QWidget* form, QWidget* parent)
    : QGroupBox(QStringLiteral("Select the Database Type, Connection Info, and Map Fields (Step 1/2)"), parent)
    , m_form(form)
    , m_logic(new DataSourcePanelLogic(this))
{
    // The order of the steps below matters: the build methods fill the control pointers,
    // setTabOrder chains them, and bindLogic connects them last. Values set while building, such
    // as the first radio button's check, therefore do not reach the logic as user edits.
    setObjectName(QStringLiteral("Frame1_0"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(7);
    buildDatabaseType();
    top->addWidget(m_frDatabaseType, 0);
    m_infoHost = new QWidget(this);
    m_infoHost->setObjectName(QStringLiteral("frDatabaseInfoHost"));
    buildConnectionInfo(m_infoHost);
    top->addWidget(m_infoHost, 1);
    layout->addLayout(top, 0);

    // The map gets the vertical stretch of 1 and the rows above and below it get 0, so extra
    // window height goes to the map.
    buildFieldMap();
    layout->addWidget(m_frDatabaseFields, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    cmdNextStep = new QPushButton(QStringLiteral("Next Step"), this);
    cmdNextStep->setObjectName(QStringLiteral("cmdNextStep"));
    cmdNextStep->setToolTip(QStringLiteral("Goto Next Step"));
    atLeast(cmdNextStep, 1215);
    bottom->addWidget(cmdNextStep);
    layout->addLayout(bottom, 0);

    setTabOrder();
    bindLogic();
}

Step1Panel::~Step1Panel()
{
    // The override cursor belongs to the whole application. If the panel is destroyed while the
    // logic is busy, this takes the wait cursor back; otherwise it would stay after the panel is
    // gone.
    showBusy(false);
}

void Step1Panel::buildDatabaseType()
{
    m_frDatabaseType = new QGroupBox(QStringLiteral("Database Type"), this);
    m_frDatabaseType->setObjectName(QStringLiteral("frDatabaseType"));
    auto* grid = new QGridLayout(m_frDatabaseType);
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(8);

    // The group makes the five radio buttons exclusive and gives them the ids 0 to 4. It is owned
    // by the form when there is one, else by the panel.
    optDatabaseType = new QButtonGroup(m_form != nullptr ? static_cast<QObject*>(m_form) : this);
    optDatabaseType->setObjectName(QStringLiteral("optDatabaseType"));
    // Captions, pictures, button ids and the boxes of frDatabaseInfo share one index, which
    // bindLogic casts to and from SourceType. Reordering one of them means reordering the others
    // and checking the enum's values.
    const std::array<QString, 5> captions {QStringLiteral("SQL Server"), QStringLiteral("Access"),
                                           QStringLiteral("Excel"), QStringLiteral("Text/CSV"), QStringLiteral("XML")};
    const std::array<IconKind, 5> pictures {IconKind::Server, IconKind::Key, IconKind::Spreadsheet, IconKind::Notepad,
                                            IconKind::ComputerWindow};
    for (int i = 0; i < 5; ++i) {
        auto* picture = new QLabel(m_frDatabaseType);
        picture->setObjectName(QStringLiteral("Picture1_%1").arg(i));
        picture->setPixmap(brvIcon(pictures[static_cast<size_t>(i)]).pixmap(16, 16));
        picture->setFixedSize(16, 16);
        auto* option = new QRadioButton(captions[static_cast<size_t>(i)], m_frDatabaseType);
        option->setObjectName(QStringLiteral("optDatabaseType_%1").arg(i));
        optDatabaseType->addButton(option, i);
        optDatabaseTypeButtons[static_cast<size_t>(i)] = option;
        grid->addWidget(picture, i, 0);
        grid->addWidget(option, i, 1);
    }
    grid->setColumnStretch(1, 1);
    // Rows 0 to 4 hold the options; the empty row 5 takes the spare height, so the options stay
    // packed at the top.
    grid->setRowStretch(5, 1);
    // Checks the option that matches the box left visible by buildConnectionInfo. The toggle is
    // not connected yet, so the logic is not told.
    optDatabaseTypeButtons[0]->setChecked(true);
}

void Step1Panel::buildConnectionInfo(QWidget* host)
{
    // The five boxes share one place; exactly one of them is shown.
    auto* stack = new QGridLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    const std::array<QString, 5> titles {
        QStringLiteral("Connection Info - Microsoft SQL Server"), QStringLiteral("Connection Info - Microsoft Access"),
        QStringLiteral("Connection Info - Microsoft Excel"), QStringLiteral("Connection Info - Text or CSV File"),
        QStringLiteral("Connection Info - XML")};
    for (int i = 0; i < 5; ++i) {
        auto* box = new QGroupBox(titles[static_cast<size_t>(i)], host);
        box->setObjectName(QStringLiteral("frDatabaseInfo_%1").arg(i));
        // Box 0 belongs to the radio button checked at start. Later switches go through the
        // sourceTypeChanged handler in bindLogic.
        box->setVisible(i == 0);
        // The boxes share one place of one size: a hidden box keeps its room, so switching the
        // source kind never moves the map below.
        QSizePolicy policy = box->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        box->setSizePolicy(policy);
        stack->addWidget(box, 0, 0);
        frDatabaseInfo[static_cast<size_t>(i)] = box;
    }
    host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // SQL Server
    {
        // The field is created before its row is added, because caption takes a pointer to it.
        QGroupBox* box = frDatabaseInfo[0];
        auto* grid = infoGrid(box);
        cmbSQLServerName = dropDown(box, QStringLiteral("cmbSQLServerName"), 3375);
        cmdSQLScan = pictureButton(box, QStringLiteral("cmdSQLScan"), IconKind::Server,
                                   QStringLiteral("Scan for SQL Servers"));
        auto* lblSQLScan = new QLabel(QStringLiteral("Scan for SQL Servers"), box);
        lblSQLScan->setObjectName(QStringLiteral("lblSQLScan"));
        QFont italic = lblSQLScan->font();
        italic.setItalic(true);
        // The hint is a tenth smaller than the label's own font, so 10 points become 9.
        italic.setPointSizeF(italic.pointSizeF() * 0.9);
        lblSQLScan->setFont(italic);
        addRow(grid, 0, caption(box, QStringLiteral("Server Name/IP:"), cmbSQLServerName), cmbSQLServerName, cmdSQLScan,
               lblSQLScan);
        txtSQLUsername = textBox(box, QStringLiteral("txtSQLUsername"), 2295);
        addRow(grid, 1, caption(box, QStringLiteral("Username:"), txtSQLUsername), txtSQLUsername);
        txtSQLPassword = textBox(box, QStringLiteral("txtSQLPassword"), 2295);
        // Password mode only hides the characters on screen; text() and textChanged still carry
        // the real password, which is how the logic receives it.
        txtSQLPassword->setEchoMode(QLineEdit::Password);
        addRow(grid, 2, caption(box, QStringLiteral("Password:"), txtSQLPassword), txtSQLPassword);
        cmbSQLDatabase = dropDown(box, QStringLiteral("cmbSQLDatabase"), 3375);
        // The list starts disabled and is switched on when the logic emits enabledChanged for it.
        // The same holds for the table, sheet and field map drop-downs.
        cmbSQLDatabase->setEnabled(false);
        addRow(grid, 3, caption(box, QStringLiteral("Database Name:"), cmbSQLDatabase), cmbSQLDatabase);
        cmbSQLTableOrQuery = dropDown(box, QStringLiteral("cmbSQLTableOrQuery"), 3375);
        cmbSQLTableOrQuery->setEnabled(false);
        addRow(grid, 4, caption(box, QStringLiteral("Table, Query or Proc:"), cmbSQLTableOrQuery), cmbSQLTableOrQuery);
        grid->setRowStretch(5, 1);
    }
    // Access
    {
        QGroupBox* box = frDatabaseInfo[1];
        auto* grid = infoGrid(box);
        txtAccessFileName = textBox(box, QStringLiteral("txtAccessFileName"), 5295);
        // The user cannot type a path here. It arrives from the logic through textChanged, for
        // instance after cmdAccessBrowse has called browse. The Excel, text and XML file boxes
        // work the same way.
        txtAccessFileName->setReadOnly(true);
        cmdAccessBrowse = pictureButton(box, QStringLiteral("cmdAccessBrowse"), IconKind::OpenFolder,
                                        QStringLiteral("Open Access Database"));
        addRow(grid, 0, caption(box, QStringLiteral("Database Name:"), txtAccessFileName), txtAccessFileName,
               cmdAccessBrowse);
        txtAccessPassword = textBox(box, QStringLiteral("txtAccessPassword"), 3015);
        txtAccessPassword->setEchoMode(QLineEdit::Password);
        addRow(grid, 1, caption(box, QStringLiteral("Password:"), txtAccessPassword), txtAccessPassword);
        cmbAccessTableOrQuery = dropDown(box, QStringLiteral("cmbAccessTableOrQuery"), 3015);
        cmbAccessTableOrQuery->setEnabled(false);
        addRow(grid, 2, caption(box, QStringLiteral("Table or Query:"), cmbAccessTableOrQuery), cmbAccessTableOrQuery);
        grid->setRowStretch(3, 1);
    }
    // Excel
    {
        QGroupBox* box = frDatabaseInfo[2];
        auto* grid = infoGrid(box);
        txtExcelFileName = textBox(box, QStringLiteral("txtExcelFileName"), 5295);
        txtExcelFileName->setReadOnly(true);
        cmdExcelBrowse = pictureButton(box, QStringLiteral("cmdExcelBrowse"), IconKind::OpenFolder,
                                       QStringLiteral("Open Excel File"));
        addRow(grid, 0, caption(box, QStringLiteral("File Name:"), txtExcelFileName), txtExcelFileName, cmdExcelBrowse);
        cmbExcelSheet = dropDown(box, QStringLiteral("cmbExcelSheet"), 3015);
        cmbExcelSheet->setEnabled(false);
        addRow(grid, 1, caption(box, QStringLiteral("Sheet Name:"), cmbExcelSheet), cmbExcelSheet);
        // Toggling this reaches the logic through setChecked and not setText, so it is connected
        // apart from the text fields in bindLogic.
        chkExcelColumns = checkBox(box, QStringLiteral("chkExcelColumns"));
        addRow(grid, 2, caption(box, QStringLiteral("Has Column Headers:"), chkExcelColumns), chkExcelColumns);
        grid->setRowStretch(3, 1);
    }
    // Text/CSV
    {
        QGroupBox* box = frDatabaseInfo[3];
        auto* grid = infoGrid(box);
        txtTextFileName = textBox(box, QStringLiteral("txtTextFileName"), 5295);
        txtTextFileName->setReadOnly(true);
        cmdTextBrowse = pictureButton(box, QStringLiteral("cmdTextBrowse"), IconKind::OpenFolder,
                                      QStringLiteral("Open Text/CSV File"));
        addRow(grid, 0, caption(box, QStringLiteral("File Name:"), txtTextFileName), txtTextFileName, cmdTextBrowse);
        chkTextColumns = checkBox(box, QStringLiteral("chkTextColumns"));
        addRow(grid, 1, caption(box, QStringLiteral("Has Column Headers:"), chkTextColumns), chkTextColumns);
        grid->setRowStretch(2, 1);
    }
    // XML
    {
        QGroupBox* box = frDatabaseInfo[4];
        auto* grid = infoGrid(box);
        txtXMLFileName = textBox(box, QStringLiteral("txtXMLFileName"), 5295);
        txtXMLFileName->setReadOnly(true);
        // The other browse buttons pass a text as the last argument; this one passes none, so its
        // name for accessibility tools is set on the next line.
        cmdXMLBrowse = pictureButton(box, QStringLiteral("cmdXMLBrowse"), IconKind::OpenFolder, QString());
        cmdXMLBrowse->setAccessibleName(QStringLiteral("Open XML File"));
        addRow(grid, 0, caption(box, QStringLiteral("XML File Name:"), txtXMLFileName), txtXMLFileName, cmdXMLBrowse);
        grid->setRowStretch(1, 1);
    }
}

void Step1Panel::buildFieldMap()
{
    m_frDatabaseFields = new QGroupBox(QStringLiteral("Map Fields"), this);
    m_frDatabaseFields->setObjectName(QStringLiteral("frDatabaseFields"));
    auto* grid = new QGridLayout(m_frDatabaseFields);
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(8);
    // The three arrays and fieldMap are indexed by the numeric value of Role. Index 0, for
    // example, gives cmbToAddress, "To Email Field:" and ~TO~ in row 0. A new role needs an entry
    // at the same place in each array: too few entries still compile and leave empty strings at
    // the end.
    const std::array<QString, RoleCount> names {
        QStringLiteral("cmbToAddress"), QStringLiteral("cmbFromAddress"), QStringLiteral("cmbFirstName"),
        QStringLiteral("cmbLastName"),  QStringLiteral("cmbOther1"),      QStringLiteral("cmbOther2"),
        QStringLiteral("cmbOther3"),    QStringLiteral("cmbOther4"),      QStringLiteral("cmbOther5")};
    const std::array<QString, RoleCount> captions {
        QStringLiteral("To Email Field:"),  QStringLiteral("From Email Field:"), QStringLiteral("First Name Field:"),
        QStringLiteral("Last Name Field:"), QStringLiteral("Other #1 Field:"),   QStringLiteral("Other #2 Field:"),
        QStringLiteral("Other #3 Field:"),  QStringLiteral("Other #4 Field:"),   QStringLiteral("Other #5 Field:")};
    const std::array<QString, RoleCount> tokens {
        QStringLiteral("~TO~"),       QStringLiteral("~FROM~"),   QStringLiteral("~FIRSTNAME~"),
        QStringLiteral("~LASTNAME~"), QStringLiteral("~OTHER1~"), QStringLiteral("~OTHER2~"),
        QStringLiteral("~OTHER3~"),   QStringLiteral("~OTHER4~"), QStringLiteral("~OTHER5~")};
    for (int k = 0; k < RoleCount; ++k) {
        const auto i = static_cast<size_t>(k);
        QComboBox* combo = dropDown(m_frDatabaseFields, names[i], 3495);
        combo->setEnabled(false);
        fieldMap[i] = combo;
        auto* token = new QLabel(tokens[i], m_frDatabaseFields);
        // The object name carries the row's index, so the label of ~TO~ is lblToken_0 and the one
        // of ~FIRSTNAME~ is lblToken_2.
        token->setObjectName(QStringLiteral("lblToken_%1").arg(k));
        atLeast(token, 1215);
        grid->addWidget(caption(m_frDatabaseFields, captions[i], combo), k, 0);
        grid->addWidget(combo, k, 1);
        grid->addWidget(token, k, 2);
    }
    // The rows keep their place at the top left; the box itself grows with the window.
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(RoleCount, 1);
}

void Step1Panel::setTabOrder()
{
    // The chain covers the controls of all five boxes, whichever is shown; Qt passes over hidden
    // and disabled widgets when Tab is pressed, so one fixed order serves every source type.
    QList<QWidget*> order;
    for (QRadioButton* option : optDatabaseTypeButtons) {
        order << option;
    }
    order << cmbSQLServerName << cmdSQLScan << txtSQLUsername << txtSQLPassword << cmbSQLDatabase << cmbSQLTableOrQuery;
    order << txtAccessFileName << cmdAccessBrowse << txtAccessPassword << cmbAccessTableOrQuery;
    order << txtExcelFileName << cmdExcelBrowse << cmbExcelSheet << chkExcelColumns;
    order << txtTextFileName << cmdTextBrowse << chkTextColumns;
    for (QComboBox* combo : fieldMap) {
        order << combo;
    }
    // The XML controls stand after the Next Step button in the chain, so with the XML box shown
    // Tab reaches them after that button.
    order << cmdNextStep << txtXMLFileName << cmdXMLBrowse;
    // Neighbours are linked from front to back, as QWidget::setTabOrder needs: for A, B, C the
    // calls are (A, B) and then (B, C). The class name is required because this method hides the
    // static one of QWidget.
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

void Step1Panel::toProject(MailingProject& p) const
{
    // The values come from the logic and not from the controls. Just these two members of the
    // project are replaced; the rest of it stays as the caller passed it.
    p.source = m_logic->values();
    p.fieldMap = m_logic->fieldMap();
}

void Step1Panel::fromProject(const MailingProject& p)
{
    // No control is written here or in loadProject. The controls follow through the signals and
    // model resets that bindLogic listens to, so the two methods differ just in the logic's call
    // they use.
    m_logic->restore(p.source, p.fieldMap);
}

void Step1Panel::loadProject(const MailingProject& p)
{
    m_logic->load(p.source, p.fieldMap);
}

void Step1Panel::applySettings(const AppSettings& settings)
{
    // Settings touch the logic alone; what they change on screen arrives through its signals.
    m_logic->setSourceSettings(sourceSettingsOf(settings));
    m_logic->setScanTargets(settings.scanTargets);
}

QWidget* Step1Panel::control(Input input) const
{
    // Maps a value of the logic to the widget that shows it. bindLogic casts some results
    // statically to QComboBox, QLineEdit or QCheckBox, so a change of widget type here has to be
    // matched in its lists of inputs. The handlers for the logic's signals use qobject_cast
    // instead, which turns the final nullptr into a null they can test.
    switch (input) {
    case Input::SqlServerName:
        return cmbSQLServerName;
    case Input::SqlUser:
        return txtSQLUsername;
    case Input::SqlPassword:
        return txtSQLPassword;
    case Input::SqlDatabase:
        return cmbSQLDatabase;
    case Input::SqlTable:
        return cmbSQLTableOrQuery;
    case Input::AccessFile:
        return txtAccessFileName;
    case Input::AccessPassword:
        return txtAccessPassword;
    case Input::AccessTable:
        return cmbAccessTableOrQuery;
    case Input::ExcelFile:
        return txtExcelFileName;
    case Input::ExcelSheet:
        return cmbExcelSheet;
    case Input::ExcelHasHeaders:
        return chkExcelColumns;
    case Input::TextFile:
        return txtTextFileName;
    case Input::TextHasHeaders:
        return chkTextColumns;
    case Input::XmlFile:
        return txtXMLFileName;
    }
    return nullptr;
}

QList<QComboBox*> Step1Panel::combos(List list) const
{
    // Gives the drop-downs that show a list: one for most lists, but the whole field map for
    // FieldMap. Its order is that of Role, which the modelReset handler relies on when it casts a
    // position to a role.
    switch (list) {
    case List::Servers:
        return {cmbSQLServerName};
    case List::Databases:
        return {cmbSQLDatabase};
    case List::SqlTables:
        return {cmbSQLTableOrQuery};
    case List::AccessTables:
        return {cmbAccessTableOrQuery};
    case List::ExcelSheets:
        return {cmbExcelSheet};
    case List::FieldMap:
        return QList<QComboBox*>(fieldMap.begin(), fieldMap.end());
    }
    return {};
}

void Step1Panel::showText(QComboBox* combo, const QString& text)
{
    // The match is exact and case-sensitive. With the entries Sheet1 and Sheet2, "Sheet2" gives
    // index 1, while "sheet2" gives -1 and is shown as free text. An empty text also gives -1,
    // even if the list holds an empty entry.
    const int entry = text.isEmpty() ? -1 : combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Leaving early when nothing differs keeps the text cursor where the user has it, since
    // setting the text again would move it to the end.
    if (combo->currentIndex() == entry && combo->currentText() == text) {
        return;
    }
    // setCurrentIndex and setEditText make the drop-down emit editTextChanged; the raised counter
    // stops the handlers in bindLogic from passing that on as typing. It is a counter and not a
    // flag because such writes can nest.
    ++m_syncing;
    combo->setCurrentIndex(entry);
    // A text found in the list was already set by selecting its entry. Otherwise index -1 has
    // emptied the field and the text has to be written after it.
    if (entry < 0) {
        combo->setEditText(text);
    }
    --m_syncing;
}

void Step1Panel::showBusy(bool busy)
{
    // Qt keeps override cursors on a stack, so each push needs exactly one pop. Repeated states
    // are ignored: busy, busy, idle gives one push and one pop, and an idle call without a busy
    // one before it pops nothing.
    if (busy == m_busyPointer) {
        return;
    }
    m_busyPointer = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void Step1Panel::bindLogic()
{
    DataSourcePanelLogic* logic = m_logic;

    // The drop-downs show the logic's lists. Refilling a list must not pick its first entry: the
    // control's text is the logic's, and is put back after every refill.
    for (List list :
         {List::Servers, List::Databases, List::SqlTables, List::AccessTables, List::ExcelSheets, List::FieldMap}) {
        // For FieldMap one model serves all the role drop-downs, so a single reset refills them
        // together.
        QStringListModel* model = logic->model(list);
        for (QComboBox* combo : combos(list)) {
            combo->setModel(model);
            // setModel may select the first entry of a filled list by itself; this undoes it. The
            // edit signals are connected further down, so the logic sees neither step.
            combo->setCurrentIndex(-1);
        }
        // The counter is raised before a reset and lowered after it. setModel has already
        // connected the drop-down's own reset handling, and Qt runs slots in the order of
        // connection, so the drop-down clears its text while the counter is still up. Connecting
        // before setModel would let that clearing reach the logic as an empty typed text.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { ++m_syncing; });
        connect(model, &QAbstractItemModel::modelReset, this, [this, list, logic] {
            --m_syncing;
            const QList<QComboBox*> shown = combos(list);
            for (int i = 0; i < shown.size(); ++i) {
                showText(shown[i],
                         list == List::FieldMap ? logic->fieldMapText(static_cast<Role>(i))
                                                : logic->text(textOf(list)));
            }
        });
    }

    // What the user does goes to the logic.
    connect(optDatabaseType, &QButtonGroup::idToggled, this, [this, logic](int id, bool checked) {
        // A switch toggles two buttons: going from SQL Server to Excel reports id 0 as unchecked
        // and id 2 as checked. Just the checked one counts, and its id is cast to the source type.
        if (checked && m_syncing == 0 && id >= 0 && id < 5) {
            logic->selectSourceType(static_cast<SourceType>(id));
        }
    });
    for (Input input :
         {Input::SqlServerName, Input::SqlDatabase, Input::SqlTable, Input::AccessTable, Input::ExcelSheet}) {
        auto* combo = static_cast<QComboBox*>(control(input));
        // editTextChanged also fires when an entry is picked and changes the text, so the logic
        // may get the same text as Typed here and as Picked below.
        connect(combo, &QComboBox::editTextChanged, this, [this, logic, input](const QString& text) {
            if (m_syncing == 0) {
                logic->setText(input, text, Edit::Typed);
            }
        });
        // textActivated fires on a user's choice even if that entry was already shown, a case in
        // which editTextChanged stays silent. Edit::Picked lets the logic tell a choice from
        // typing.
        connect(combo, &QComboBox::textActivated, this, [this, logic, input](const QString& text) {
            if (m_syncing == 0) {
                logic->setText(input, text, Edit::Picked);
            }
        });
    }
    for (Input input : {Input::SqlUser, Input::SqlPassword, Input::AccessFile, Input::AccessPassword, Input::ExcelFile,
                        Input::TextFile, Input::XmlFile}) {
        // textChanged, unlike textEdited, also fires for setText in code. That is why the guard is
        // needed here, and why the read-only file boxes can be in this list.
        connect(static_cast<QLineEdit*>(control(input)), &QLineEdit::textChanged, this,
                [this, logic, input](const QString& text) {
                    if (m_syncing == 0) {
                        logic->setText(input, text, Edit::Typed);
                    }
                });
    }
    for (Input input : {Input::ExcelHasHeaders, Input::TextHasHeaders}) {
        connect(static_cast<QCheckBox*>(control(input)), &QCheckBox::toggled, this, [this, logic, input](bool checked) {
            if (m_syncing == 0) {
                logic->setChecked(input, checked);
            }
        });
    }
    for (int k = 0; k < RoleCount; ++k) {
        // One signal is enough for the map: a pick that changes the text arrives here as well, and
        // the logic's call makes no difference between typed and picked.
        connect(fieldMap[static_cast<size_t>(k)], &QComboBox::editTextChanged, this,
                [this, logic, k](const QString& text) {
                    if (m_syncing == 0) {
                        logic->setFieldMapText(static_cast<Role>(k), text);
                    }
                });
    }
    const std::array<std::pair<QToolButton*, SourceType>, 4> browseButtons {{{cmdAccessBrowse, SourceType::Access},
                                                                             {cmdExcelBrowse, SourceType::Excel},
                                                                             {cmdTextBrowse, SourceType::TextCsv},
                                                                             {cmdXMLBrowse, SourceType::Xml}}};
    for (const auto& [button, type] : browseButtons) {
        // The capture type = type makes a plain copy, since C++17 does not let a lambda capture a
        // structured binding by its name alone. Without a prompter the click does nothing.
        connect(button, &QToolButton::clicked, this, [this, logic, type = type] {
            if (m_prompter != nullptr) {
                logic->browse(type, *m_prompter);
            }
        });
    }
    connect(cmdSQLScan, &QToolButton::clicked, this, [this, logic] {
        // Moves the focus away before the scan starts, because scanningChanged disables the scan
        // button and the server list, and a disabled widget cannot keep the focus.
        optDatabaseTypeButtons[0]->setFocus();
        logic->cmdSQLScan();
    });

    // What the logic changes shows in the controls.
    connect(logic, &DataSourcePanelLogic::textChanged, this, [this](Input input, const QString& text) {
        // The widget's real type decides how the text is written. showText does its own comparison
        // and guarding, while a line edit is compared and guarded here. changed() follows even if
        // the control already showed the text, as after the user's own typing.
        QWidget* w = control(input);
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            showText(combo, text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w); edit != nullptr && edit->text() != text) {
            ++m_syncing;
            edit->setText(text);
            --m_syncing;
        }
        Q_EMIT changed();
    });
    connect(logic, &DataSourcePanelLogic::checkedChanged, this, [this](Input input, bool checked) {
        auto* box = qobject_cast<QCheckBox*>(control(input));
        // A box that already has the state is left alone, but changed() is still emitted, since
        // the logic's value may have changed through that very box.
        if (box != nullptr && box->isChecked() != checked) {
            ++m_syncing;
            box->setChecked(checked);
            --m_syncing;
        }
        Q_EMIT changed();
    });
    connect(logic, &DataSourcePanelLogic::fieldMapTextChanged, this, [this](Role role, const QString& text) {
        // The role's number is the index into fieldMap, so it has to be below RoleCount.
        showText(fieldMap[static_cast<size_t>(role)], text);
        Q_EMIT changed();
    });
    connect(logic, &DataSourcePanelLogic::sourceTypeChanged, this, [this](SourceType type) {
        const auto i = static_cast<size_t>(type);
        // The button is already checked when the user clicked it; it is set here when the type
        // came from elsewhere, such as a loaded project. The guard keeps idToggled from calling
        // selectSourceType again.
        if (i < optDatabaseTypeButtons.size() && !optDatabaseTypeButtons[i]->isChecked()) {
            ++m_syncing;
            optDatabaseTypeButtons[i]->setChecked(true);
            --m_syncing;
        }
        // Hide all five boxes, then show the chosen one.
        for (QGroupBox* box : frDatabaseInfo) {
            box->setVisible(false);
        }
        // A type beyond the five boxes leaves them all hidden; a negative one becomes a huge
        // size_t and fails the same test.
        if (i < frDatabaseInfo.size()) {
            frDatabaseInfo[i]->setVisible(true);
        }
        Q_EMIT changed();
    });
    connect(logic, &DataSourcePanelLogic::enabledChanged, this, [this](List list, bool enabled) {
        // Enabling changes no value, so changed() is not emitted here. For FieldMap the whole set
        // of role drop-downs switches together.
        for (QComboBox* combo : combos(list)) {
            combo->setEnabled(enabled);
        }
    });
    connect(logic, &DataSourcePanelLogic::scanningChanged, this, [this](bool scanning) {
        // Both controls are locked while a scan runs. They are enabled before setFocus because a
        // disabled widget does not take the focus, and the user then lands on the server list,
        // ready to choose.
        cmdSQLScan->setEnabled(!scanning);
        cmbSQLServerName->setEnabled(!scanning);
        if (!scanning) {
            cmbSQLServerName->setFocus();
        }
    });
    // The logic may report the same state twice; showBusy ignores repeats, so the signal needs no
    // filter here.
    connect(logic, &DataSourcePanelLogic::busyChanged, this, &Step1Panel::showBusy);
    connect(logic, &DataSourcePanelLogic::problemChanged, this, &Step1Panel::sourceProblem);
    connect(logic, &DataSourcePanelLogic::panelReset, this, &Step1Panel::panelReset);
}

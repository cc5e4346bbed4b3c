#include "Step1Panel.h"

#include "UiBuild.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace UiBuild;

namespace {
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

QCheckBox* checkBox(QWidget* parent, const QString& name)
{
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    return box;
}

int checkState(const QCheckBox* box)
{
    return box->isChecked() ? 1 : 0;
}
} // namespace

Step1Panel::Step1Panel(QWidget* form, QWidget* parent)
    : QGroupBox(QStringLiteral("Select the Database Type, Connection Info, and Map Fields (Step 1/2)"), parent)
    , m_form(form)
{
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
}

void Step1Panel::buildDatabaseType()
{
    m_frDatabaseType = new QGroupBox(QStringLiteral("Database Type"), this);
    m_frDatabaseType->setObjectName(QStringLiteral("frDatabaseType"));
    auto* grid = new QGridLayout(m_frDatabaseType);
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(8);

    optDatabaseType = new QButtonGroup(m_form != nullptr ? static_cast<QObject*>(m_form) : this);
    optDatabaseType->setObjectName(QStringLiteral("optDatabaseType"));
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
        connect(option, &QRadioButton::toggled, this, &Step1Panel::changed);
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);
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
        QGroupBox* box = frDatabaseInfo[0];
        auto* grid = infoGrid(box);
        cmbSQLServerName = dropDown(box, QStringLiteral("cmbSQLServerName"), 3375);
        cmdSQLScan = pictureButton(box, QStringLiteral("cmdSQLScan"), IconKind::Server,
                                   QStringLiteral("Scan for SQL Servers"));
        auto* lblSQLScan = new QLabel(QStringLiteral("Scan for SQL Servers"), box);
        lblSQLScan->setObjectName(QStringLiteral("lblSQLScan"));
        QFont italic = lblSQLScan->font();
        italic.setItalic(true);
        italic.setPointSizeF(italic.pointSizeF() * 0.9);
        lblSQLScan->setFont(italic);
        addRow(grid, 0, caption(box, QStringLiteral("Server Name/IP:"), cmbSQLServerName), cmbSQLServerName, cmdSQLScan,
               lblSQLScan);
        txtSQLUsername = textBox(box, QStringLiteral("txtSQLUsername"), 2295);
        addRow(grid, 1, caption(box, QStringLiteral("Username:"), txtSQLUsername), txtSQLUsername);
        txtSQLPassword = textBox(box, QStringLiteral("txtSQLPassword"), 2295);
        txtSQLPassword->setEchoMode(QLineEdit::Password);
        addRow(grid, 2, caption(box, QStringLiteral("Password:"), txtSQLPassword), txtSQLPassword);
        cmbSQLDatabase = dropDown(box, QStringLiteral("cmbSQLDatabase"), 3375);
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
        cmdXMLBrowse = pictureButton(box, QStringLiteral("cmdXMLBrowse"), IconKind::OpenFolder, QString());
        cmdXMLBrowse->setAccessibleName(QStringLiteral("Open XML File"));
        addRow(grid, 0, caption(box, QStringLiteral("XML File Name:"), txtXMLFileName), txtXMLFileName, cmdXMLBrowse);
        grid->setRowStretch(1, 1);
    }

    for (QLineEdit* edit : {txtSQLUsername, txtSQLPassword, txtAccessFileName, txtAccessPassword, txtExcelFileName,
                            txtTextFileName, txtXMLFileName}) {
        connect(edit, &QLineEdit::textChanged, this, &Step1Panel::changed);
    }
    for (QComboBox* combo :
         {cmbSQLServerName, cmbSQLDatabase, cmbSQLTableOrQuery, cmbAccessTableOrQuery, cmbExcelSheet}) {
        connect(combo, &QComboBox::currentTextChanged, this, &Step1Panel::changed);
    }
    for (QCheckBox* check : {chkExcelColumns, chkTextColumns}) {
        connect(check, &QCheckBox::toggled, this, &Step1Panel::changed);
    }
}

void Step1Panel::buildFieldMap()
{
    m_frDatabaseFields = new QGroupBox(QStringLiteral("Map Fields"), this);
    m_frDatabaseFields->setObjectName(QStringLiteral("frDatabaseFields"));
    auto* grid = new QGridLayout(m_frDatabaseFields);
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(8);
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
        token->setObjectName(QStringLiteral("lblToken_%1").arg(k));
        atLeast(token, 1215);
        grid->addWidget(caption(m_frDatabaseFields, captions[i], combo), k, 0);
        grid->addWidget(combo, k, 1);
        grid->addWidget(token, k, 2);
        connect(combo, &QComboBox::currentTextChanged, this, &Step1Panel::changed);
    }
    // The rows keep their place at the top left; the box itself grows with the window.
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(RoleCount, 1);
}

void Step1Panel::setTabOrder()
{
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
    order << cmdNextStep << txtXMLFileName << cmdXMLBrowse;
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

void Step1Panel::toProject(MailingProject& p) const
{
    const int type = optDatabaseType->checkedId();
    p.source.sourceType = static_cast<SourceType>(type < 0 ? 0 : type);
    p.source.sqlServerName = cmbSQLServerName->currentText();
    p.source.sqlUser = txtSQLUsername->text();
    p.source.sqlPassword = txtSQLPassword->text();
    p.source.sqlDatabase = cmbSQLDatabase->currentText();
    p.source.sqlTable = cmbSQLTableOrQuery->currentText();
    p.source.accessFile = txtAccessFileName->text();
    p.source.accessPassword = txtAccessPassword->text();
    p.source.accessTable = cmbAccessTableOrQuery->currentText();
    p.source.excelFile = txtExcelFileName->text();
    p.source.excelSheet = cmbExcelSheet->currentText();
    p.source.excelHasHeaders = checkState(chkExcelColumns);
    p.source.textFile = txtTextFileName->text();
    p.source.textHasHeaders = checkState(chkTextColumns);
    p.source.xmlFile = txtXMLFileName->text();
    for (size_t i = 0; i < fieldMap.size(); ++i) {
        p.fieldMap.columns[i] = fieldMap[i]->currentText();
    }
}

void Step1Panel::fromProject(const MailingProject& p)
{
    const int type = static_cast<int>(p.source.sourceType);
    if (type >= 0 && type < 5) {
        optDatabaseTypeButtons[static_cast<size_t>(type)]->setChecked(true);
    }
    cmbSQLServerName->setCurrentText(p.source.sqlServerName);
    txtSQLUsername->setText(p.source.sqlUser);
    txtSQLPassword->setText(p.source.sqlPassword);
    cmbSQLDatabase->setCurrentText(p.source.sqlDatabase);
    cmbSQLTableOrQuery->setCurrentText(p.source.sqlTable);
    txtAccessFileName->setText(p.source.accessFile);
    txtAccessPassword->setText(p.source.accessPassword);
    cmbAccessTableOrQuery->setCurrentText(p.source.accessTable);
    txtExcelFileName->setText(p.source.excelFile);
    cmbExcelSheet->setCurrentText(p.source.excelSheet);
    chkExcelColumns->setChecked(p.source.excelHasHeaders != 0);
    txtTextFileName->setText(p.source.textFile);
    chkTextColumns->setChecked(p.source.textHasHeaders != 0);
    txtXMLFileName->setText(p.source.xmlFile);
    for (size_t i = 0; i < fieldMap.size(); ++i) {
        fieldMap[i]->setCurrentText(p.fieldMap.columns[i]);
    }
}

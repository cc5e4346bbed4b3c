/*
 * Shows the stored options for editing and writes them back when the dialog ends. The constructor
 * builds the widgets, connects them and then loads the values from the ini file into m_loaded and
 * the fields. On the way out, done calls SaveSettings, which lays the fields over a copy of
 * m_loaded and hands it to saveOptionsValues. There is no way to leave without saving, so a field
 * changed by mistake has to be changed back by hand.
 */
#include "frmOptions.h"

#include "base/Prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
QGroupBox* frame(QWidget* parent, const QString& name, const QString& title)
{
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    return box;
}

// Installs the form as the box's layout, so it may be called only once for a box. The growth
// policy lets the edit fields take up the width of a wider dialog on every platform, whatever its
// style prefers.
QFormLayout* formOf(QGroupBox* box)
{
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}
} // namespace

// The settings are held as a copy, which SaveSettings replaces with the saved ones. The window's
// rectangle comes through a function so that it is measured when saving, not when the dialog
// opens.
frmOptions::frmOptions(QString iniPath, AppSettings current, std::function<WindowRectTwips()> windowRect,
                       QWidget* parent)
    : QDialog(parent)
    , m_iniPath(std::move(iniPath))
    , m_settings(std::move(current))
    , m_windowRect(std::move(windowRect))
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(programTitle() + QStringLiteral(" - Options"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);

    QGroupBox* smtp = frame(this, QStringLiteral("frSMTP"), QStringLiteral("SMTP Server Settings"));
    QFormLayout* smtpForm = formOf(smtp);
    m_txtSMTPServer = new QLineEdit(smtp);
    m_txtSMTPServer->setObjectName(QStringLiteral("txtSMTPServer"));
    m_txtSMTPServer->setMinimumWidth(220);
    m_txtSMTPServer->setToolTip(
        QStringLiteral("The SMTP server: host, host:port or smtp://host:port (STARTTLS when the server offers it; "
                       "port 25 when none is given), or smtps://host:port (TLS from the start)"));
    m_txtConnections = new QSpinBox(smtp);
    m_txtConnections->setObjectName(QStringLiteral("txtConnections"));
    // The spin box also bounds what is loaded: a stored 0 would show as 1, and be saved as 1 when
    // the dialog closes.
    m_txtConnections->setRange(1, MaxConnections);
    m_txtConnections->setToolTip(QStringLiteral("How many connections to the server carry messages at once when "
                                                "there is no delay between messages (one with a delay)"));
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(m_txtSMTPServer, 1);
    auto* connectionsLabel = new QLabel(QStringLiteral("Connections:"), smtp);
    connectionsLabel->setBuddy(m_txtConnections);
    serverRow->addWidget(connectionsLabel);
    serverRow->addWidget(m_txtConnections);
    smtpForm->addRow(QStringLiteral("SMTP Server:"), serverRow);
    m_txtSMTPUsername = new QLineEdit(smtp);
    m_txtSMTPUsername->setObjectName(QStringLiteral("txtSMTPUsername"));
    smtpForm->addRow(QStringLiteral("SMTP Username:"), m_txtSMTPUsername);
    m_txtSMTPPassword = new QLineEdit(smtp);
    m_txtSMTPPassword->setObjectName(QStringLiteral("txtSMTPPassword"));
    m_txtSMTPPassword->setEchoMode(QLineEdit::Password);
    smtpForm->addRow(QStringLiteral("SMTP Password:"), m_txtSMTPPassword);
    layout->addWidget(smtp);

    QGroupBox* delivery = frame(this, QStringLiteral("frDelivery"), QStringLiteral("Delivery"));
    QFormLayout* deliveryForm = formOf(delivery);
    m_txtOutbox = new QLineEdit(delivery);
    m_txtOutbox->setObjectName(QStringLiteral("txtOutbox"));
    m_txtOutbox->setPlaceholderText(QStringLiteral("empty: send through the SMTP server"));
    m_txtOutbox->setToolTip(QStringLiteral("A folder: every message is written there as NNNNNN.eml (its record "
                                           "number) instead of being sent, for a dry run or another system"));
    deliveryForm->addRow(QStringLiteral("Outbox Folder:"), m_txtOutbox);
    layout->addWidget(delivery);

    QGroupBox* log = frame(this, QStringLiteral("frActivityLog"), QStringLiteral("Activity Log Settings"));
    QFormLayout* logForm = formOf(log);
    m_cmbLogFormat = new QComboBox(log);
    m_cmbLogFormat->setObjectName(QStringLiteral("cmbLogFormat"));
    // Editable so that a stored format that is not one of the three entries is still shown and
    // saved back unchanged. NoInsert keeps typed text from being added to the list.
    m_cmbLogFormat->setEditable(true);
    m_cmbLogFormat->setInsertPolicy(QComboBox::NoInsert);
    m_cmbLogFormat->addItems(
        {QStringLiteral("Text Format"), QStringLiteral("Comma Delimited"), QStringLiteral("HTML Format")});
    logForm->addRow(QStringLiteral("Format:"), m_cmbLogFormat);
    layout->addWidget(log);

    QGroupBox* window = frame(this, QStringLiteral("frWindow"), QStringLiteral("Window Size && Position Settings"));
    auto* windowLayout = new QVBoxLayout(window);
    m_chkSaveWindow = new QCheckBox(QStringLiteral("Save Window Size && Position"), window);
    m_chkSaveWindow->setObjectName(QStringLiteral("chkSaveWindow"));
    m_chkStartMax = new QCheckBox(QStringLiteral("Start Maximized"), window);
    m_chkStartMax->setObjectName(QStringLiteral("chkStartMax"));
    // Matches the unticked box above it: starting maximized can be chosen only while the window
    // settings are saved.
    m_chkStartMax->setEnabled(false);
    windowLayout->addWidget(m_chkSaveWindow);
    windowLayout->addWidget(m_chkStartMax);
    layout->addWidget(window);

    // A taller dialog gives the room below the groups, which keep their height.
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cmdClose = new QPushButton(QStringLiteral("Close"), this);
    m_cmdClose->setObjectName(QStringLiteral("cmdClose"));
    m_cmdClose->setToolTip(QStringLiteral("Close and Save Options"));
    m_cmdClose->setDefault(true);
    buttons->addWidget(m_cmdClose);
    layout->addLayout(buttons);

    connect(m_chkSaveWindow, &QCheckBox::toggled, this, &frmOptions::chkSaveWindow_Click);
    connect(m_cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    // The signal textEdited comes from the user's typing and not from setText, so filling the
    // field in LoadSettings does not count as an edit. The flag sits in m_loaded and so reaches
    // saveOptionsValues with the copy made there.
    connect(m_txtSMTPPassword, &QLineEdit::textEdited, this, [this] { m_loaded.passwordEdited = true; });

    // Has to come last, as it writes to the widgets made above and relies on the checkbox
    // connection.
    LoadSettings(LoadSettingsMode::OptionsDialog);
}

void frmOptions::LoadSettings(LoadSettingsMode mode)
{
    if (mode != LoadSettingsMode::OptionsDialog) {
        return;
    }
    m_loaded = loadOptionsValues(m_iniPath);
    m_txtSMTPServer->setText(m_loaded.smtpServer);
    m_txtSMTPUsername->setText(m_loaded.smtpUsername);
    m_txtSMTPPassword->setText(m_loaded.smtpPassword);
    m_cmbLogFormat->setCurrentText(m_loaded.logFormat);
    m_txtOutbox->setText(m_loaded.outbox);
    m_txtConnections->setValue(m_loaded.connections);
    // Set before Start Maximized: a change to unticked runs chkSaveWindow_Click, which clears that
    // box and would wipe a value loaded earlier.
    m_chkSaveWindow->setChecked(m_loaded.saveWindow != 0);
    m_chkStartMax->setChecked(m_loaded.startMaximized != 0);
    // Set directly as well, because toggled is emitted only when the tick really changes.
    m_chkStartMax->setEnabled(m_chkSaveWindow->isChecked());
}

// Unticking also clears Start Maximized, so ticking the box again brings it back enabled but
// unticked.
void frmOptions::chkSaveWindow_Click()
{
    if (m_chkSaveWindow->isChecked()) {
        m_chkStartMax->setEnabled(true);
    } else {
        m_chkStartMax->setChecked(false);
        m_chkStartMax->setEnabled(false);
    }
}

void frmOptions::SaveSettings(SaveSettingsMode mode)
{
    if (mode != SaveSettingsMode::OptionsDialog) {
        return;
    }
    // Starting from the loaded values carries along what has no field here, such as the
    // passwordEdited flag.
    OptionsValues values = m_loaded;
    values.smtpServer = m_txtSMTPServer->text();
    values.smtpUsername = m_txtSMTPUsername->text();
    values.smtpPassword = m_txtSMTPPassword->text();
    values.logFormat = m_cmbLogFormat->currentText();
    values.outbox = m_txtOutbox->text();
    values.connections = m_txtConnections->value();
    values.saveWindow = m_chkSaveWindow->isChecked() ? 1 : 0;
    values.startMaximized = m_chkStartMax->isChecked() ? 1 : 0;
    // Without a function to ask, a default rectangle is passed on.
    const WindowRectTwips rect = m_windowRect ? m_windowRect() : WindowRectTwips {};
    // The result replaces m_settings, so the dialog holds the settings as they stand after the
    // save.
    m_settings = saveOptionsValues(m_iniPath, values, rect, m_settings);
}

// QDialog's accept and reject both end here, which makes it the one place to save.
void frmOptions::done(int result)
{
    // Every way out of the dialog saves: the Close button, Escape and the close box.
    if (!m_saved) {
        // Set before the save, so a second call to done, even one made during the save, does not
        // write again. It is not reset here: one dialog object saves once.
        m_saved = true;
        SaveSettings(SaveSettingsMode::OptionsDialog);
    }
    // Comes after the save, so whoever is waiting for the dialog to finish finds the new settings
    // already in place.
    QDialog::done(result);
}

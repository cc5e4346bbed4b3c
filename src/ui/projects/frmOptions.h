#pragma once

#include "projects/AppSettings.h"
#include "projects/SettingsFile.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The Options dialog: the SMTP server and credentials, the delivery (the server, or an outbox
// folder), the activity-log format and the window placement. It reads the settings file when it opens and writes it
// whenever it closes, however it is closed; the program-wide values it leaves behind are in settings().
class frmOptions : public QDialog
{
    Q_OBJECT

public:
    frmOptions(QString iniPath, AppSettings current, std::function<WindowRectTwips()> windowRect,
               QWidget* parent = nullptr);

    // The program-wide values after the dialog has closed.
    const AppSettings& settings() const { return m_settings; }

    // For the dialog: fills the controls from the settings file.
    void LoadSettings(LoadSettingsMode mode);
    // For the dialog: writes every key from the controls and takes their values as the
    // program-wide ones.
    void SaveSettings(SaveSettingsMode mode);

    void done(int result) override;

private:
    void chkSaveWindow_Click();

    QString m_iniPath;
    AppSettings m_settings;
    std::function<WindowRectTwips()> m_windowRect;
    OptionsValues m_loaded;
    bool m_saved = false;

    QLineEdit* m_txtSMTPServer = nullptr;
    QLineEdit* m_txtSMTPUsername = nullptr;
    QLineEdit* m_txtSMTPPassword = nullptr;
    QComboBox* m_cmbLogFormat = nullptr;
    QLineEdit* m_txtOutbox = nullptr;
    QSpinBox* m_txtConnections = nullptr;
    QCheckBox* m_chkSaveWindow = nullptr;
    QCheckBox* m_chkStartMax = nullptr;
    QPushButton* m_cmdClose = nullptr;
};

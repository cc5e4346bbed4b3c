#pragma once

#include "base/MailingProject.h"
#include "sources/DataSourcePanelLogic.h"

#include <QGroupBox>

#include <array>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class Prompter;
struct AppSettings;

// Step 1 of the main window: the source type, the connection info of each source kind and the
// field map. The controls show and edit the values and lists of a DataSourcePanelLogic, which
// holds the source part of the current project and runs the listings.
class Step1Panel : public QGroupBox
{
    Q_OBJECT

public:
    // `form` owns the source-type button group, so it is found under the window's name.
    Step1Panel(QWidget* form, QWidget* parent = nullptr);
    ~Step1Panel() override;

    DataSourcePanelLogic* logic() const { return m_logic; }
    // The dialog layer of the Browse buttons.
    void setPrompter(Prompter* prompter) { m_prompter = prompter; }
    // The ODBC driver of the listings and where the server scan asks.
    void applySettings(const AppSettings& settings);

    // Writes the source choice, the source groups and the field map into `project`.
    void toProject(MailingProject& project) const;
    // Puts the values in as they are, without listing anything (a new project).
    void fromProject(const MailingProject& project);
    // Loads an opened project's source and field map through the panel's cascade, so its lists
    // come out filled; the logic's loaded() tells when.
    void loadProject(const MailingProject& project);

    QButtonGroup* optDatabaseType = nullptr;
    std::array<QRadioButton*, 5> optDatabaseTypeButtons {};
    std::array<QGroupBox*, 5> frDatabaseInfo {};

    QComboBox* cmbSQLServerName = nullptr;
    QToolButton* cmdSQLScan = nullptr;
    QLineEdit* txtSQLUsername = nullptr;
    QLineEdit* txtSQLPassword = nullptr;
    QComboBox* cmbSQLDatabase = nullptr;
    QComboBox* cmbSQLTableOrQuery = nullptr;

    QLineEdit* txtAccessFileName = nullptr;
    QToolButton* cmdAccessBrowse = nullptr;
    QLineEdit* txtAccessPassword = nullptr;
    QComboBox* cmbAccessTableOrQuery = nullptr;

    QLineEdit* txtExcelFileName = nullptr;
    QToolButton* cmdExcelBrowse = nullptr;
    QComboBox* cmbExcelSheet = nullptr;
    QCheckBox* chkExcelColumns = nullptr;

    QLineEdit* txtTextFileName = nullptr;
    QToolButton* cmdTextBrowse = nullptr;
    QCheckBox* chkTextColumns = nullptr;

    QLineEdit* txtXMLFileName = nullptr;
    QToolButton* cmdXMLBrowse = nullptr;

    // cmbToAddress ... cmbOther5, in role order.
    std::array<QComboBox*, RoleCount> fieldMap {};

    QPushButton* cmdNextStep = nullptr;

Q_SIGNALS:
    void changed();
    // What went wrong with the last listing, in plain words; empty once it no longer applies.
    void sourceProblem(const QString& text);
    // The panel was reset: the window returns to its idle look and to step 1.
    void panelReset();

private:
    void buildDatabaseType();
    void buildConnectionInfo(QWidget* host);
    void buildFieldMap();
    void setTabOrder();
    void bindLogic();
    // The control of a value; a QLineEdit, a QComboBox or a QCheckBox.
    QWidget* control(DataSourcePanelLogic::Input input) const;
    // The drop-downs that show `list`.
    QList<QComboBox*> combos(DataSourcePanelLogic::List list) const;
    // Shows `text` in `combo`, selecting the entry that reads exactly so, if any.
    void showText(QComboBox* combo, const QString& text);
    void showBusy(bool busy);

    QGroupBox* m_frDatabaseType = nullptr;
    QGroupBox* m_frDatabaseFields = nullptr;
    QWidget* m_infoHost = nullptr;
    QWidget* m_form = nullptr;
    DataSourcePanelLogic* m_logic = nullptr;
    Prompter* m_prompter = nullptr;
    // Above 0 while the panel itself changes controls, whose signals then are not user input.
    int m_syncing = 0;
    bool m_busyPointer = false;
};

#pragma once

#include "base/MailingProject.h"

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

// Step 1 of the main window: the source type, the connection info of each source kind and the
// field map. It holds the source part of the current project; what the controls do when they
// change (the listings) is the data-source panel's business.
class Step1Panel : public QGroupBox
{
    Q_OBJECT

public:
    // `form` owns the source-type button group, so it is found under the window's name.
    Step1Panel(QWidget* form, QWidget* parent = nullptr);

    // Writes the source choice, the source groups and the field map into `project`.
    void toProject(MailingProject& project) const;
    void fromProject(const MailingProject& project);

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

private:
    void buildDatabaseType();
    void buildConnectionInfo(QWidget* host);
    void buildFieldMap();
    void setTabOrder();

    QGroupBox* m_frDatabaseType = nullptr;
    QGroupBox* m_frDatabaseFields = nullptr;
    QWidget* m_infoHost = nullptr;
    QWidget* m_form = nullptr;
};

#pragma once

#include "base/MailingProject.h"
#include "mail/MailComponent.h"
#include "projects/AppSettings.h"
#include "projects/SettingsFile.h"
#include "ui/QtPrompter.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QMenu;
class EditMenu;
class ProjectCommands;
class SendSession;
class StatusArea;
class Step1Panel;
class Step2Panel;
class frmRecordPreview;
struct SendSummary;

// The main window: the two wizard steps, the menus and the status bar. It holds the current
// mailing in its controls and the program-wide settings, and starts the send commands.
class frmMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // Places the window, sets its title and reads the settings: the window's start-up.
    void startUp();

    // The current mailing as the controls show it, and the reverse.
    MailingProject project() const;
    void setProject(const MailingProject& project);

    // Shows step 1 or step 2.
    void ShowStep(int step);
    int currentStep() const;

    const AppSettings& settings() const { return m_settings; }
    void setSettings(const AppSettings& settings);
    QString settingsPath() const;

    // At start-up: the program-wide values and the placement they ask for.
    void LoadSettings(LoadSettingsMode mode);
    // When the window is closing: its rectangle is written when SavePosition is set.
    void SaveSettings(SaveSettingsMode mode);
    // The window's rectangle as the settings file keeps it.
    WindowRectTwips windowRectTwips() const;

    QtPrompter& prompter() { return m_prompter; }
    Step1Panel* step1() const { return m_step1; }
    Step2Panel* step2() const { return m_step2; }
    StatusArea* statusArea() const { return m_status; }

    // True from the start of a send or test send until it has returned.
    bool runActive() const;
    // The mail component every later send or test send creates (tests point it at a peer).
    void setMailComponentFactory(MailComponentFactory factory);

    // New: the source panel reset and a new project's message, Log Activity kept.
    void resetProject();
    // A project read from its file, shown in the controls.
    void showLoadedProject(const MailingProject& project);
    // Open's sequence for a project given on the command line or by a second copy.
    void openProjectFile(const QString& path);
    ProjectCommands* projectCommands() const { return m_projects; }
    // The absolute path of the project file the mailing was opened from or saved to; empty for an
    // untitled one. Send offers to resume an unfinished run of the same project.
    void setProjectPath(const QString& path);
    QString projectPath() const;

public Q_SLOTS:
    void cmdSend_Click();
    void cmdStop_Click();
    void cmdSendTest_Click();
    void cmdPreview_Click();
    void mnu_File_RetryFailed_Click();
    void mnu_File_ExportFailed_Click();
    void showOptions();
    // Help: the compiled help file or the user guide, opened by the desktop.
    void OpenHelp();
    // About: the About box, modal over the window.
    void showAbout();

Q_SIGNALS:
    // A send or test send has returned and the controls are idle again.
    void runFinished();
    // The failed records were written to `path`.
    void failedExported(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    QAction* addItem(QMenu* menu, const QString& name, const QString& text, bool enabled = true);
    void placeAtStart();
    void CenterInWorkArea();
    void applyStartPlacement(const StartupSettings& start);
    // Send and Test Send, with their menu items, on or off; Stop and its item the reverse.
    void setSendControls(bool idle);
    void onBusyChanged(bool busy);
    void onSendFinished(const SendSummary& summary);
    // New snapshots of the message and the settings for a running send.
    void publishMessage();
    void publishSettings();

    QtPrompter m_prompter;
    SendSession* m_session = nullptr;
    AppSettings m_settings;
    Step1Panel* m_step1 = nullptr;
    Step2Panel* m_step2 = nullptr;
    StatusArea* m_status = nullptr;
    EditMenu* m_editMenu = nullptr;

    void removePreviewFile();

    ProjectCommands* m_projects = nullptr;
    QMenu* m_recentMenu = nullptr;
    QAction* m_newAction = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_sendAction = nullptr;
    QAction* m_stopAction = nullptr;
    QAction* m_sendTestAction = nullptr;
    QAction* m_retryFailedAction = nullptr;
    QAction* m_exportFailedAction = nullptr;
    frmRecordPreview* m_preview = nullptr;
    QAction* m_nextStepAction = nullptr;
    QAction* m_prevStepAction = nullptr;
    bool m_hourglass = false;
};

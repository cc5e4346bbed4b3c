/*
 * Runs the main window: it lays out the two steps, menus and status bar, and turns clicks into
 * runs of one shared SendSession. The mailing has no copy here, since project() reads it from the
 * panels at each call, while the settings live in m_settings and are handed on by setSettings.
 * Before a run the message and settings are published to the session, and its signals then bring
 * back status text, progress and the busy state that switches the controls. The constructor builds
 * everything, startUp then places the window and loads the settings, and closeEvent decides
 * whether the window may go.
 */
#include "frmMain.h"

#include "BackgroundTask.h"
#include "DesktopOpener.h"
#include "EditMenu.h"
#include "HelpFile.h"
#include "ProductInfo.h"
#include "StatusArea.h"
#include "Step1Panel.h"
#include "Step2Panel.h"
#include "base/AppFolder.h"
#include "engine/FailedExport.h"
#include "engine/LastRun.h"
#include "engine/SendSession.h"
#include "frmAbout.h"
#include "frmRecordPreview.h"
#include "projects/ProjectCommands.h"
#include "projects/frmOptions.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// The window's client area at its design size, in logical pixels (10830 x 7950 twips).
constexpr QSize DesignClientSize(722, 530);

const QString BusyText = QStringLiteral("This application is busy! If you exit now there is a chance of data "
                                        "corruption and/or loss.  Please stop all processes before exiting.");
} // namespace

// The order matters: the status area exists before signals are connected to it, and buildMenus
// runs before anything can call ShowStep, which uses the step actions without a null check.
frmMain::frmMain(QWidget* parent)
    : QMainWindow(parent)
    , m_prompter(this)
    , m_session(new SendSession(this))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(programTitle() + QStringLiteral(" - Untitled"));
    setWindowIcon(ProductInfo::logo());

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("frmMainClient"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 4);
    // The two steps occupy the same place; exactly one of them is shown.
    m_step1 = new Step1Panel(this, central);
    m_step2 = new Step2Panel(m_prompter, central);
    // Hidden explicitly so that step 1 is the current one from the start; currentStep() reads this
    // flag even before the window is shown.
    m_step2->setVisible(false);
    layout->addWidget(m_step1);
    layout->addWidget(m_step2);
    setCentralWidget(central);

    m_status = new StatusArea(this);
    setStatusBar(m_status->bar());

    buildMenus();

    m_step1->setPrompter(&m_prompter);
    connect(m_step1, &Step1Panel::sourceProblem, m_status, &StatusArea::setSourceNote);
    // A reset of the source panel clears the status area and brings the user back to step 1,
    // whichever step was shown.
    connect(m_step1, &Step1Panel::panelReset, this, [this] {
        m_status->showIdle();
        ShowStep(1);
    });
    connect(m_step1->cmdNextStep, &QPushButton::clicked, this, [this] { ShowStep(2); });
    connect(m_step2->cmdPrevStep, &QPushButton::clicked, this, [this] { ShowStep(1); });
    connect(m_step2->cmdSend, &QPushButton::clicked, this, &frmMain::cmdSend_Click);
    connect(m_step2->cmdStop, &QPushButton::clicked, this, &frmMain::cmdStop_Click);
    connect(m_step2->cmdSendTest, &QPushButton::clicked, this, &frmMain::cmdSendTest_Click);
    connect(m_step2->cmdPreview, &QPushButton::clicked, this, &frmMain::cmdPreview_Click);
    connect(m_step2, &Step2Panel::messageChanged, this, &frmMain::publishMessage);
    connect(m_step2, &Step2Panel::statusText, m_status, &StatusArea::setStatusText);

    // The session numbers its status panels. Text for panel 1 goes to the status text and text for
    // panel 3 to the counter; a text for another number is dropped.
    connect(m_session, &SendSession::statusText, this, [this](int panel, const QString& text) {
        if (panel == 1) {
            m_status->setStatusText(text);
        } else if (panel == 3) {
            m_status->setCounterText(text);
        }
    });
    // The lower bound of the range is ignored: the bar is started with the maximum alone.
    connect(m_session, &SendSession::progressRange, this,
            [this](int, int maximum) { m_status->startProgress(maximum); });
    connect(m_session, &SendSession::progressValue, this, [this](int value) { m_status->setProgress(value); });
    connect(m_session, &SendSession::busyChanged, this, &frmMain::onBusyChanged);
    connect(m_session, &SendSession::sendFinished, this, &frmMain::onSendFinished);
    // Gives the session a first snapshot of both, so it has values before any edit. The settings
    // are still the defaults here; LoadSettings publishes the stored ones later.
    publishMessage();
    publishSettings();
    // The design size leaves out the menu bar, so its height is added: with a bar 22 pixels high
    // the window becomes 722 x 552.
    resize(DesignClientSize + QSize(0, menuBar()->sizeHint().height()));
}

frmMain::~frmMain() = default;

// The action belongs to the window, because QMenu::addAction does not take ownership of an
// existing action. The object name makes it possible to find the item with findChild, and the
// action is returned for the caller to connect.
QAction* frmMain::addItem(QMenu* menu, const QString& name, const QString& text, bool enabled)
{
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setEnabled(enabled);
    menu->addAction(action);
    return action;
}

// Called once, from the constructor. It fills the action members that ShowStep, setSendControls
// and onBusyChanged use unchecked, so an item removed here must be removed there too.
void frmMain::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("mnuBar"));

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnu_File"));
    m_newAction = addItem(file, QStringLiteral("mnu_File_New"), QStringLiteral("New Project"));
    m_openAction = addItem(file, QStringLiteral("mnu_File_Open"), QStringLiteral("Open Project"));
    m_recentMenu = file->addMenu(QStringLiteral("Recent Projects"));
    m_recentMenu->setObjectName(QStringLiteral("mnu_File_Recent"));
    file->addSeparator();
    QAction* saveAction = addItem(file, QStringLiteral("mnu_File_Save"), QStringLiteral("Save Project"));
    QAction* saveAsAction = addItem(file, QStringLiteral("mnu_File_SaveAs"), QStringLiteral("Save Project As"));
    file->addSeparator();
    m_sendAction = addItem(file, QStringLiteral("mnu_File_SendEmail"), QStringLiteral("Send Email"));
    // Starts disabled because no run is active yet; from then on setSendControls keeps it opposite
    // to Send.
    m_stopAction = addItem(file, QStringLiteral("mnu_File_StopEmail"), QStringLiteral("Stop Email"), false);
    m_sendTestAction = addItem(file, QStringLiteral("mnu_File_SendTestEmail"), QStringLiteral("Send Test Email"));
    m_retryFailedAction = addItem(file, QStringLiteral("mnu_File_RetryFailed"), QStringLiteral("Retry Failed"));
    m_exportFailedAction
        = addItem(file, QStringLiteral("mnu_File_ExportFailed"), QStringLiteral("Export Failed Records..."));
    file->addSeparator();
    QAction* exitAction = addItem(file, QStringLiteral("mnu_File_Exit"), QStringLiteral("Exit"));

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("mnu_Edit"));
    // Cut, Copy and Paste start disabled and are handed to EditMenu below; this class does not
    // change their state again.
    QAction* cut = addItem(edit, QStringLiteral("mnu_Edit_Cut"), QStringLiteral("Cut"), false);
    QAction* copy = addItem(edit, QStringLiteral("mnu_Edit_Copy"), QStringLiteral("Copy"), false);
    QAction* paste = addItem(edit, QStringLiteral("mnu_Edit_Paste"), QStringLiteral("Paste"), false);
    edit->addSeparator();
    QAction* selectAll = addItem(edit, QStringLiteral("mnu_Edit_SelectAll"), QStringLiteral("Select All"));
    m_editMenu = new EditMenu(this, edit, cut, copy, paste, selectAll);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mnu_View"));
    m_nextStepAction = addItem(view, QStringLiteral("mnu_View_NextStep"), QStringLiteral("Next Step"));
    // Disabled at first because step 1 is shown; ShowStep keeps this item and Next Step opposite
    // to each other.
    m_prevStepAction = addItem(view, QStringLiteral("mnu_View_PrevStep"), QStringLiteral("Previous Step"), false);

    QMenu* options = bar->addMenu(QStringLiteral("&Options"));
    options->setObjectName(QStringLiteral("mnu_Options"));
    QAction* optionsAction = addItem(options, QStringLiteral("mnu_Options_Options"), QStringLiteral("Options"));

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnu_Help"));
    QAction* helpAction = addItem(help, QStringLiteral("mnu_Help_Help"), QStringLiteral("Help"));
    QAction* aboutAction = addItem(help, QStringLiteral("mnu_Help_About"), QStringLiteral("About"));

    // Created after the Recent Projects menu, which it takes, and before the connections below,
    // which need it as receiver. projectPath() and closeEvent rely on it as well.
    m_projects = new ProjectCommands(*this, m_recentMenu);
    connect(m_newAction, &QAction::triggered, m_projects, &ProjectCommands::New);
    connect(m_openAction, &QAction::triggered, m_projects, &ProjectCommands::Open);
    connect(saveAction, &QAction::triggered, m_projects, &ProjectCommands::Save);
    connect(saveAsAction, &QAction::triggered, m_projects, &ProjectCommands::SaveAs);

    // The menu items do exactly what their buttons do.
    connect(m_sendAction, &QAction::triggered, this, &frmMain::cmdSend_Click);
    connect(m_stopAction, &QAction::triggered, this, &frmMain::cmdStop_Click);
    connect(m_sendTestAction, &QAction::triggered, this, &frmMain::cmdSendTest_Click);
    connect(m_retryFailedAction, &QAction::triggered, this, &frmMain::mnu_File_RetryFailed_Click);
    connect(m_exportFailedAction, &QAction::triggered, this, &frmMain::mnu_File_ExportFailed_Click);
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    connect(m_nextStepAction, &QAction::triggered, this, [this] { ShowStep(2); });
    connect(m_prevStepAction, &QAction::triggered, this, [this] { ShowStep(1); });
    connect(optionsAction, &QAction::triggered, this, &frmMain::showOptions);
    connect(helpAction, &QAction::triggered, this, &frmMain::OpenHelp);
    connect(aboutAction, &QAction::triggered, this, &frmMain::showAbout);
}

// Any value other than 2 means step 1. Asking for the step already shown changes nothing:
// ShowStep(1) on step 1 hides a panel that is hidden already.
void frmMain::ShowStep(int step)
{
    const bool second = step == 2;
    // The outgoing panel is hidden first: for a moment both shown would make the window grow to
    // hold the two, and it would stay that tall.
    QWidget* outgoing = second ? static_cast<QWidget*>(m_step1) : m_step2;
    // The casts give both branches the common type QWidget*, which the conditional operator needs
    // for two different panel classes. For step 2, step 1 is outgoing and step 2 incoming.
    QWidget* incoming = second ? static_cast<QWidget*>(m_step2) : m_step1;
    outgoing->setVisible(false);
    incoming->setVisible(true);
    m_nextStepAction->setEnabled(!second);
    m_prevStepAction->setEnabled(second);
}

// isVisibleTo asks whether the panel would show if the window did, so the answer is also right
// while the window itself is hidden; isVisible would then report step 1 in every case.
int frmMain::currentStep() const
{
    return m_step2->isVisibleTo(this) ? 2 : 1;
}

// Built anew from the controls at each call, so the result is a snapshot that later edits do not
// change. Step 1 fills in its part and step 2 supplies the whole message.
MailingProject frmMain::project() const
{
    MailingProject p;
    m_step1->toProject(p);
    p.message = m_step2->messageFields();
    return p;
}

// Publishes the message itself, so the session has the new one whether or not the panel signals
// the change. The title, the project path and the step shown stay as they are.
void frmMain::setProject(const MailingProject& project)
{
    m_step1->fromProject(project);
    m_step2->setMessageFields(project.message);
    publishMessage();
}

QString frmMain::settingsPath() const
{
    return settingsFilePath();
}

// The default placement comes first, so that a stored placement can override it; with
// StartPlacement::Keep the result of placeAtStart stands.
void frmMain::startUp()
{
    placeAtStart();
    setWindowTitle(programTitle() + QStringLiteral(" - Untitled"));
    LoadSettings(LoadSettingsMode::StartUp);
}

// Only a screen of exactly 1024 x 768 gets a maximized window; on any other size, such as 1280 x
// 1024, the window is centred.
void frmMain::placeAtStart()
{
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        return;
    }
    if (screen->size() == QSize(1024, 768)) {
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        CenterInWorkArea();
    }
}

void frmMain::CenterInWorkArea()
{
    // The work area of the screen the window is on, its own offset included, so the window
    // lands in the middle of that screen whatever sits at its left or top edge.
    const QScreen* screen = this->screen();
    if (screen == nullptr) {
        return;
    }
    // move() sets the corner of the frame, so the size centred is that of the frame and not of the
    // client area.
    move(centredIn(frameGeometry().size(), screen->availableGeometry()));
}

void frmMain::LoadSettings(LoadSettingsMode mode)
{
    if (mode != LoadSettingsMode::StartUp) {
        return;
    }
    const StartupSettings start = loadStartupSettings(settingsPath());
    // Goes through setSettings rather than straight into m_settings, so that step 1 and the
    // session receive the loaded values too.
    setSettings(start.values);
    applyStartPlacement(start);
}

void frmMain::applyStartPlacement(const StartupSettings& start)
{
    switch (start.placement) {
    case StartPlacement::Keep:
        break;
    case StartPlacement::Maximize:
        setWindowState(windowState() | Qt::WindowMaximized);
        break;
    case StartPlacement::Restore: {
        QList<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens()) {
            screens << screen->geometry();
        }
        // The rectangle is converted from twips to pixels and then checked against the screens
        // present now, which may differ from those at the last exit. Without a primary screen an
        // empty fallback area is passed.
        const QScreen* primary = QGuiApplication::primaryScreen();
        const QRect rect = placeOnScreens(toPixels(start.rect), screens,
                                          primary != nullptr ? primary->availableGeometry() : QRect());
        // placeAtStart may have maximized the window just before; the flag is cleared so that the
        // stored rectangle applies to a normal window.
        setWindowState(windowState() & ~Qt::WindowMaximized);
        // The position is that of the frame and the size that of the window without it, the same
        // pair that windowRectTwips() saves. Mixing them up would shift or grow the window at
        // every start.
        move(rect.topLeft());
        resize(rect.size());
        break;
    }
    // Centres on the whole screen, task bar included, whereas CenterInWorkArea uses only the free
    // area.
    case StartPlacement::CenterOnScreen:
        if (const QScreen* screen = this->screen()) {
            move(centredIn(frameGeometry().size(), screen->geometry()));
        }
        break;
    }
}

WindowRectTwips frmMain::windowRectTwips() const
{
    // The position includes the frame; the size is the window's own, which is what can be
    // restored exactly on every platform.
    return toTwips(QRect(pos(), size()));
}

void frmMain::SaveSettings(SaveSettingsMode mode)
{
    if (mode != SaveSettingsMode::MainWindow) {
        return;
    }
    saveWindowRect(settingsPath(), m_settings, windowRectTwips());
}

// The one way in for new settings, used at start-up and after the Options dialog. Assigning
// m_settings alone would leave step 1 and the session with the old values.
void frmMain::setSettings(const AppSettings& settings)
{
    m_settings = settings;
    m_step1->applySettings(settings);
    publishSettings();
}

// The dialog gets a function for the window rectangle instead of a value, so it reads the
// rectangle as it is at the moment of asking.
void frmMain::showOptions()
{
    frmOptions dialog(
        settingsPath(), m_settings, [this] { return windowRectTwips(); }, this);
    dialog.exec();
    // The result of exec() is not consulted: whatever the dialog holds when it closes is applied,
    // so settings() has to return the values in force after a cancel as well.
    setSettings(dialog.settings());
}

// The two failures get different messages: when no help file is found both expected paths are
// listed, and when the desktop cannot open the one found its path is shown so that the user can
// open it by hand.
void frmMain::OpenHelp()
{
    const QString path = HelpFile::locate(AppFolder(), HelpFile::programFolder());
    if (path.isEmpty()) {
        m_prompter.information(programTitle(),
                               QStringLiteral("The help cannot be found. Neither of these files exists:\r\n\r\n")
                                   + QDir::toNativeSeparators(HelpFile::compiledHelpPath(AppFolder()))
                                   + QStringLiteral("\r\n")
                                   + QDir::toNativeSeparators(HelpFile::guidePath(HelpFile::programFolder())));
        return;
    }
    if (!DesktopOpener::open(QUrl::fromLocalFile(path))) {
        m_prompter.information(programTitle(),
                               QStringLiteral("The desktop could not open the help file. It is "
                                              "here:\r\n\r\n")
                                   + QDir::toNativeSeparators(path));
    }
}

void frmMain::showAbout()
{
    frmAbout box(this);
    box.exec();
}

// Exit in the File menu and the window's close button both arrive here. Each early return ignores
// the event, which keeps the window open; the steps that write or delete files come only after the
// last of them.
void frmMain::closeEvent(QCloseEvent* event)
{
    // Restored first, so the rectangle written below is the normal one.
    if (isMinimized()) {
        showNormal();
    }
    // A run owns the source, the mail connection and the log until it has returned.
    if (m_session->busy()) {
        m_prompter.critical(programTitle(), BusyText);
        event->ignore();
        return;
    }
    const Prompter::ExitChoice choice = m_prompter.exitPrompt(
        programTitle(), QStringLiteral("Are you sure you want to exit ") + programTitle() + QLatin1Char('?'));
    if (choice == Prompter::ExitChoice::Cancel) {
        event->ignore();
        return;
    }
    // Save runs only when the choice was SaveAndExit, as && stops at a false left side. Only the
    // result Failed keeps the window open. An exit without saving skips this block.
    if (choice == Prompter::ExitChoice::SaveAndExit && m_projects->Save() == ProjectDocument::SaveResult::Failed) {
        // The user was told why; leaving now would lose the project they asked to keep.
        event->ignore();
        return;
    }
    SaveSettings(SaveSettingsMode::MainWindow);
    removePreviewFile();
    event->accept();
}

// Called when the window is really closing. The file name is appended to AppFolder() without a
// separator, so that path must end with one.
void frmMain::removePreviewFile()
{
    // Deleted even when it was made read-only.
    const QString path = AppFolder() + QStringLiteral("HTML.html");
    if (QFile::exists(path)) {
        // The owner's write permission is added to the existing ones, because Windows refuses to
        // delete a read-only file.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        QFile::remove(path);
    }
}

void frmMain::resetProject()
{
    // The source panel as a change of source type leaves it, and the message as a new project has
    // it, Log Activity excepted.
    MailingProject fresh;
    // Read from the controls before setProject overwrites them; afterwards the user's choice would
    // be gone.
    fresh.message.logActivity = m_step2->messageFields().logActivity;
    setProject(fresh);
    m_status->reset(); // first: the progress bar hidden, step 1 fits the window as it is
    ShowStep(1);
    // The button is looked up by object name, so renaming it would silently end the focus change.
    // It is skipped when absent or not visible, for instance while the window is not yet shown.
    if (QWidget* sqlServer = findChild<QWidget*>(QStringLiteral("optDatabaseType_0"));
        sqlServer && sqlServer->isVisible()) {
        sqlServer->setFocus();
    }
}

// Differs from setProject in using the panel's loadProject, which goes on filling lists after the
// message is already in place, and in returning to step 1.
void frmMain::showLoadedProject(const MailingProject& project)
{
    // The message is in at once; the source panel fills its lists as it goes (the pointer shows
    // busy meanwhile) and a save or send before it ends takes the loaded values.
    m_step1->loadProject(project);
    m_step2->setMessageFields(project.message);
    publishMessage();
    ShowStep(1);
}

void frmMain::openProjectFile(const QString& path)
{
    m_projects->openFile(path);
}

void frmMain::setMailComponentFactory(MailComponentFactory factory)
{
    m_session->setMailComponentFactory(std::move(factory));
}

bool frmMain::runActive() const
{
    return m_session->busy();
}

// Also connected to messageChanged, so edits made during a run reach the session. The source and
// field map are different: they are handed over once, when a run starts.
void frmMain::publishMessage()
{
    m_session->publishMessage(m_step2->messageFields());
}

void frmMain::publishSettings()
{
    m_session->publishSettings(m_settings);
}

// Buttons and menu items are switched together, so neither offers what the other denies. With idle
// true the send, retry and export commands are on and Stop is off; with false it is the reverse.
void frmMain::setSendControls(bool idle)
{
    m_step2->cmdSend->setEnabled(idle);
    m_sendAction->setEnabled(idle);
    m_step2->cmdSendTest->setEnabled(idle);
    m_sendTestAction->setEnabled(idle);
    m_retryFailedAction->setEnabled(idle);
    m_exportFailedAction->setEnabled(idle);
    m_step2->cmdStop->setEnabled(!idle);
    m_stopAction->setEnabled(!idle);
}

void frmMain::cmdSend_Click()
{
    // Send stays disabled until a run has returned; the menu item can still be triggered by code.
    if (m_session->busy()) {
        return;
    }
    // Published right before the start so that the run begins with what the controls show now.
    publishMessage();
    publishSettings();
    const MailingProject p = project();
    // Any answer but Go means that no run began, so the wait cursor must not be set: no end of a
    // run would follow to take it away.
    if (m_session->startSend(p.source, p.fieldMap, m_prompter, projectPath()) != SendStart::Go) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Qt stacks override cursors, so each one set needs exactly one restore. This flag tells
    // onBusyChanged that there is one to remove.
    m_hourglass = true;
}

// Follows the same steps as cmdSend_Click, but the session answers with a plain yes or no. A
// refusal found later arrives through onSendFinished.
void frmMain::mnu_File_RetryFailed_Click()
{
    if (m_session->busy()) {
        return;
    }
    publishMessage();
    publishSettings();
    const MailingProject p = project();
    if (!m_session->startRetryFailed(p.source, p.fieldMap, m_prompter, projectPath())) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_hourglass = true;
}

void frmMain::mnu_File_ExportFailed_Click()
{
    if (m_session->busy()) {
        return;
    }
    // Looked up before the file dialog, so the user is not asked for a file name when there is
    // nothing to export.
    const std::optional<JournalInfo> last = LastRun::of(projectPath());
    if (!last) {
        m_prompter.information(programTitle(), QStringLiteral("No run of this project has been kept."));
        return;
    }
    const QString path = m_prompter.fileDialog(true, AppFolder(), QStringLiteral("Export Failed Records"),
                                               QStringLiteral("CSV Files (*.csv)"), QString());
    // An empty path means the dialog was cancelled; nothing has been changed up to here.
    if (path.isEmpty()) {
        return;
    }
    m_status->setStatusText(QStringLiteral("Exporting the failed records"));
    auto* task = new BackgroundTask(this);
    // The work function captures copies of the project, the settings and the journal path instead
    // of the window, so edits made meanwhile do not affect the export and the work does not touch
    // the controls.
    task->run(
        [project = project(), settings = m_settings, journal = last->path] {
            return FailedExport::make(project, settings, journal);
        },
        [this, path](const Result<FailedExport>& exported) {
            // Stays empty only on success. An error, a refusal and a failed write each put their
            // text here, and one place below reports it.
            QString problem;
            if (!exported) {
                problem = exported.error().description;
            } else if (exported->refusal) {
                problem = *exported->refusal;
            } else {
                // QSaveFile writes to a temporary file and replaces the target at commit(), so a
                // failed export leaves an existing file as it was. write() returns -1 on error,
                // hence the test for below zero: an empty text gives 0 and passes.
                QSaveFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(exported->csv.toUtf8()) < 0 || !file.commit()) {
                    // Both values go into one arg() call, which replaces them in a single pass, so
                    // a path that contains %2 is not taken for a place marker.
                    problem = QStringLiteral("\"%1\" cannot be written: %2").arg(path, file.errorString());
                }
            }
            if (!problem.isEmpty()) {
                m_status->setStatusText(QString());
                m_prompter.information(programTitle(), problem);
                return;
            }
            // The number is filled in first and the path last, so a percent sign in the path is
            // not read as a marker by a later arg().
            m_status->setStatusText(QStringLiteral("%1 failed records written to %2").arg(exported->records).arg(path));
            Q_EMIT failedExported(path);
        });
}

void frmMain::cmdPreview_Click()
{
    // Created at the first use and then kept, so it remembers its record number. The two functions
    // it gets read the project and settings at each call, not as they were at creation.
    if (!m_preview) {
        m_preview = new frmRecordPreview([this] { return project(); }, [this] { return m_settings; }, this);
    }
    m_preview->show();
    m_preview->raise();
    // Records count from 1 here: a number of 0 becomes 1, while 7 stays 7 and that record is shown
    // again with the current values.
    m_preview->showRecord(std::max(1, m_preview->recordNumber()));
}

void frmMain::onSendFinished(const SendSummary& summary)
{
    // A resumed run or a retry that found the records changed did not begin; the user is told why.
    if (summary.refusal) {
        m_prompter.information(programTitle(), *summary.refusal);
    }
    // The run ended before the end of the list: the user learns why, and that the rest waits.
    if (summary.serverNotAnswering && summary.failure) {
        QString text = summary.failure->description;
        text[0] = text[0].toUpper();
        m_prompter.critical(programTitle(), text);
    }
}

void frmMain::cmdStop_Click()
{
    // This only asks the run to stop. The other controls return through onBusyChanged once the
    // session reports that it is idle.
    m_session->requestStop();
    // Send and Test Send come back only when the run has really returned, so no second run can
    // start inside the one that is finishing its record.
    m_step2->cmdStop->setEnabled(false);
    m_stopAction->setEnabled(false);
}

void frmMain::cmdSendTest_Click()
{
    if (m_session->busy()) {
        return;
    }
    // startTestSend is given neither message nor settings, so both must be published before it. No
    // wait cursor is set for a test, and m_hourglass stays false.
    publishMessage();
    publishSettings();
    m_session->startTestSend(m_prompter);
}

// Called at both ends of a run. The start only switches controls; the end also removes the wait
// cursor, if one was set, and announces the finish.
void frmMain::onBusyChanged(bool busy)
{
    setSendControls(!busy);
    // A load or a reset would change what the run reads.
    m_newAction->setEnabled(!busy);
    m_openAction->setEnabled(!busy);
    m_recentMenu->setEnabled(!busy);
    if (busy) {
        return;
    }
    if (m_hourglass) {
        QApplication::restoreOverrideCursor();
        m_hourglass = false;
    }
    // Emitted last, so a listener finds the controls enabled and the cursor restored, and can
    // start another run at once.
    Q_EMIT runFinished();
}

// The title is read after the path is set, because the document supplies it. The path is kept only
// in the document, where projectPath() reads it for the send, retry and export commands.
void frmMain::setProjectPath(const QString& path)
{
    m_projects->document().setPath(path);
    setWindowTitle(m_projects->document().title());
}

QString frmMain::projectPath() const
{
    return m_projects->document().path();
}

/*
 * Carries out the project commands by passing values between the window and the project document.
 * New and the two ways of opening first refuse while a run is active, then offer to save, and only
 * then replace what the window shows. Saves, whether asked for or offered, finish in afterSave,
 * which updates the recent list and the title. The document holds the path and supplies the title,
 * so showTitle has to follow each change to it.
 */
#include "ProjectCommands.h"

#include "ui/frmMain.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

ProjectCommands::ProjectCommands(frmMain& window, QMenu* recentMenu)
    : QObject(&window)
    , m_window(window)
    , m_document(window.prompter())
    , m_recentMenu(recentMenu)
{
    // Rebuilt each time the menu opens, so it shows the list as stored at that moment.
    connect(m_recentMenu, &QMenu::aboutToShow, this, &ProjectCommands::rebuildRecentMenu);
    rebuildRecentMenu();
    showTitle();
}

// Each call makes a new object on the settings path, so an add and a later read have only the
// stored list in common.
RecentProjects ProjectCommands::recent() const
{
    return RecentProjects(m_window.settingsPath());
}

void ProjectCommands::showTitle()
{
    m_window.setWindowTitle(m_document.title());
}

// True means refused, with the user already told; the caller just returns.
bool ProjectCommands::refusedWhileRunning()
{
    if (!m_window.runActive()) {
        return false;
    }
    // A load or a reset would change what the run reads.
    m_window.prompter().information(programTitle(),
                                    QStringLiteral("A mailing is being sent. Open or start another project when it "
                                                   "has finished, or after Stop."));
    return true;
}

// Reports nothing back, so the callers carry on whatever the answer or the result of the save.
void ProjectCommands::askToSaveFirst()
{
    if (m_document.askToSave()) {
        afterSave(m_document.saveCurrent(m_window.project()));
    }
}

void ProjectCommands::afterSave(ProjectDocument::SaveResult result)
{
    // A cancelled or failed save leaves the recent list alone.
    if (result == ProjectDocument::SaveResult::Saved) {
        recent().add(m_document.path());
        rebuildRecentMenu();
    }
    showTitle();
}

void ProjectCommands::New()
{
    if (refusedWhileRunning()) {
        return;
    }
    // There is no way to cancel New: a cancelled save dialog still gives a new project.
    askToSaveFirst();
    // The path is cleared only after the save question, which may still need it to save the old
    // project.
    m_document.setPath(QString());
    showTitle();
    m_window.resetProject();
}

void ProjectCommands::Open()
{
    if (refusedWhileRunning()) {
        return;
    }
    askToSaveFirst();
    const QString path = m_document.askProjectToOpen();
    if (path.isEmpty()) {
        return; // the current project and its title stay
    }
    load(path);
}

void ProjectCommands::openFile(const QString& given)
{
    if (refusedWhileRunning()) {
        return;
    }
    // Made absolute so the same file compares equal to its entry in the recent list, even when
    // given relative to the working directory.
    const QString path = QFileInfo(given).absoluteFilePath();
    if (!QFileInfo(path).isFile()) {
        if (recent().paths().contains(path)) {
            recent().remove(path);
            rebuildRecentMenu();
        }
        m_window.prompter().information(
            programTitle(),
            QStringLiteral("The project %1 does not exist any more; it was taken off the recent projects.")
                .arg(QDir::toNativeSeparators(path)));
        return;
    }
    askToSaveFirst();
    load(path);
}

void ProjectCommands::load(const QString& path)
{
    const Result<MailingProject> loaded = m_document.open(path); // a failure is shown there
    // After a failure the window keeps the values it had and the path is not added to the recent
    // list.
    if (loaded) {
        m_window.showLoadedProject(*loaded);
        recent().add(path);
        rebuildRecentMenu();
    }
    showTitle();
}

ProjectDocument::SaveResult ProjectCommands::Save()
{
    const ProjectDocument::SaveResult result = m_document.saveCurrent(m_window.project());
    afterSave(result);
    return result;
}

ProjectDocument::SaveResult ProjectCommands::SaveAs()
{
    const ProjectDocument::SaveResult result = m_document.saveAs(m_window.project());
    afterSave(result);
    return result;
}

void ProjectCommands::rebuildRecentMenu()
{
    m_recentMenu->clear();
    const QStringList paths = recent().paths();
    if (paths.isEmpty()) {
        QAction* none = m_recentMenu->addAction(QStringLiteral("No Recent Projects"));
        none->setObjectName(QStringLiteral("mnu_File_Recent_None"));
        none->setEnabled(false);
        return;
    }
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths.at(i);
        // The path is filled in last, so a percent sign in it cannot be taken for a placeholder.
        QAction* item
            = m_recentMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(path)));
        item->setObjectName(QStringLiteral("mnu_File_Recent_%1").arg(i + 1));
        item->setData(path);
        connect(item, &QAction::triggered, this, [this, path] { openFile(path); });
    }
}

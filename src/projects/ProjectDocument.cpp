/*
 * Ties the current project to one file path and runs the save and open commands around it. Both
 * save commands settle a path first, by dialog where needed, add the ending and finish in saveTo,
 * which calls saveProject; open goes through loadProject. A failure of either is shown in a box
 * and also returned to the caller. In these commands m_path changes only after the file work has
 * succeeded, so after a cancelled or failed one the title and the next save target are still the
 * old ones.
 */
#include "ProjectDocument.h"

#include "base/AppFolder.h"
#include "base/Prompter.h"
#include "projects/ProjectFile.h"

namespace {
const QString ProjectFilter = QStringLiteral("Project Files (*.brv)|*.brv");
} // namespace

ProjectDocument::ProjectDocument(Prompter& prompter)
    : m_prompter(prompter)
{
}

QString ProjectDocument::untitledTitle()
{
    return programTitle() + QStringLiteral(" - Untitled");
}

QString ProjectDocument::title() const
{
    return m_path.isEmpty() ? untitledTitle() : programTitle() + QStringLiteral(" - ") + m_path;
}

QString ProjectDocument::projectsFolder()
{
    return AppFolder() + QStringLiteral("Projects");
}

QString ProjectDocument::withProjectExtension(const QString& path)
{
    // List.brv comes back unchanged, while List.BRV becomes List.BRV.brv.
    return path.endsWith(QLatin1String(".brv"), Qt::CaseSensitive) ? path : path + QStringLiteral(".brv");
}

QString ProjectDocument::askSavePath()
{
    return m_prompter.fileDialog(true, projectsFolder(), QStringLiteral("Enter Project Name.."), ProjectFilter,
                                 QString());
}

ProjectDocument::SaveResult ProjectDocument::saveCurrent(const MailingProject& project)
{
    const QString path = m_path.isEmpty() ? askSavePath() : m_path;
    // Only the dialog can give an empty path here, so this is a cancelled first save of an
    // untitled project.
    if (path.isEmpty()) {
        return SaveResult::Cancelled;
    }
    // The ending rule applies to a known path too: a project opened from Old.txt is saved to
    // Old.txt.brv, and saveTo then makes that the current file.
    return saveTo(withProjectExtension(path), project);
}

ProjectDocument::SaveResult ProjectDocument::saveAs(const MailingProject& project)
{
    const QString path = askSavePath();
    if (path.isEmpty()) {
        return SaveResult::Cancelled;
    }
    return saveTo(withProjectExtension(path), project);
}

ProjectDocument::SaveResult ProjectDocument::saveTo(const QString& path, const MailingProject& project)
{
    if (const Result<void> saved = saveProject(path, project); !saved) {
        // The core writes every file in one step, so the file that was there is still whole; the
        // window keeps what the user typed, unsaved.
        m_prompter.critical(
            programTitle(),
            QStringLiteral("The project could not be saved to %1.\n\n%2").arg(path, saved.error().description));
        return SaveResult::Failed;
    }
    m_path = path;
    return SaveResult::Saved;
}

bool ProjectDocument::askToSave()
{
    return m_prompter.question(programTitle(), QStringLiteral("Do you want to save the current project?"));
}

QString ProjectDocument::askProjectToOpen()
{
    return m_prompter.fileDialog(false, projectsFolder(), QStringLiteral("Select Project.."), ProjectFilter, QString());
}

Result<MailingProject> ProjectDocument::open(const QString& path)
{
    // A new project's values underneath, so the loaded project is exactly the file's content.
    Result<MailingProject> loaded = loadProject(path, MailingProject());
    if (!loaded) {
        m_prompter.critical(
            programTitle(),
            QStringLiteral("The project %1 could not be opened.\n\n%2").arg(path, loaded.error().description));
        return loaded;
    }
    m_path = path;
    return loaded;
}

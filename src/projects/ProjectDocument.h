#pragma once

#include "base/MailingProject.h"
#include "base/Result.h"

#include <QString>

class Prompter;

// Which file the current project belongs to, and the file side of the project commands: the
// questions and file dialogs they ask through the dialog layer, the ".brv" rule and the save
// itself. The window keeps the project's values in its controls and gives them here to be saved;
// a loaded project goes back to the window to be shown.
class ProjectDocument
{
public:
    // How a save that was asked for ended.
    enum class SaveResult {
        Saved,
        Cancelled, // the file dialog was cancelled: nothing saved, the command goes on
        Failed, // the file could not be written: the user was told, the old file is whole
    };

    explicit ProjectDocument(Prompter& prompter);

    // The project's file; empty for a project that has none yet.
    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    bool isUntitled() const { return m_path.isEmpty(); }
    // The window title: "Brevanto - Untitled" or "Brevanto - " and the path.
    QString title() const;

    // Save current project: the project's file, or a name asked for when it has none.
    SaveResult saveCurrent(const MailingProject& project);
    // Save As: a name is asked for even when the project has a file.
    SaveResult saveAs(const MailingProject& project);
    // Saves to `path` as it is; on failure a box names the file and the reason.
    SaveResult saveTo(const QString& path, const MailingProject& project);

    // "Do you want to save the current project?", before New and Open.
    bool askToSave();
    // The open dialog; empty when cancelled.
    QString askProjectToOpen();
    // Reads a project file into a new project; the file becomes the project's on success. On
    // failure a box names the file and the reason, and nothing changes.
    Result<MailingProject> open(const QString& path);

    // `path` with ".brv" appended unless it ends in exactly ".brv" (letter case counts).
    static QString withProjectExtension(const QString& path);
    static QString projectsFolder();
    static QString untitledTitle();

private:
    QString askSavePath();

    Prompter& m_prompter;
    QString m_path;
};

#pragma once

#include "projects/ProjectDocument.h"
#include "projects/RecentProjects.h"

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class frmMain;

// The File menu's project commands in the window: New, Open, Save, Save As, the recent projects
// and a project given on the command line or by a second copy of the program, and the project
// side of the exit sequence. The file work is the ProjectDocument's; this class asks the window
// for the project's values, shows loaded ones and keeps the title and the recent list current.
class ProjectCommands : public QObject
{
    Q_OBJECT

public:
    ProjectCommands(frmMain& window, QMenu* recentMenu);

    ProjectDocument& document() { return m_document; }
    RecentProjects recent() const;

    void New();
    void Open();
    // Open's sequence for a file already chosen: the save question, then the load. A file that is
    // gone is taken off the recent list and named in a message.
    void openFile(const QString& path);
    ProjectDocument::SaveResult Save();
    ProjectDocument::SaveResult SaveAs();

private:
    bool refusedWhileRunning();
    void load(const QString& path);
    void askToSaveFirst();
    void afterSave(ProjectDocument::SaveResult result);
    void showTitle();
    void rebuildRecentMenu();

    frmMain& m_window;
    ProjectDocument m_document;
    QMenu* m_recentMenu = nullptr;
};

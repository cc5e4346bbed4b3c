#pragma once

#include <QString>

// The program's folder (see README): always ends in exactly one separator.
QString AppFolder();
// Overrides AppFolder() for this process (the command line's --app-folder, tests).
void setAppFolderOverride(const QString& folder);
// A folder path ending in exactly one separator ("/" stays "/").
QString withOneSeparator(const QString& folder);
// The program folder when no override is set: `executableFolder` when it holds Brevanto.ini,
// else the per-user data folder's Brevanto. Creates nothing.
QString defaultAppFolder(const QString& executableFolder);

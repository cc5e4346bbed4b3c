#pragma once

#include <QString>

// Where the program's help is: "Brevanto.chm" in the program folder where there is one, else the
// user guide that lies beside the program ("../share/brevanto/help/index.html" from its folder,
// in the build as after an install).
class HelpFile
{
public:
    // The compiled help file in `appFolder` (which ends in a separator).
    static QString compiledHelpPath(const QString& appFolder);
    // The user guide's first page for a program in `programFolder`.
    static QString guidePath(const QString& programFolder);
    // The file Help opens: the compiled help file when it exists, else the user guide when it
    // exists, else an empty text.
    static QString locate(const QString& appFolder, const QString& programFolder);

    // The folder of the running program, or the folder set in its place (tests).
    static QString programFolder();
    static void setProgramFolderOverride(const QString& folder);
};

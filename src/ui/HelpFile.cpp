/*
 * Works out which help file to open. locate() tries the compiled help first, then the guide, and
 * returns the first that is a real file. programFolder() supplies the running program's folder
 * unless an override is set.
 */
#include "HelpFile.h"

#include "ProductInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
// Empty means no override, so setting an empty folder restores the real one.
QString& programFolderOverride()
{
    static QString folder;
    return folder;
}

bool isFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile();
}
} // namespace

QString HelpFile::compiledHelpPath(const QString& appFolder)
{
    return appFolder + QStringLiteral("Brevanto.chm");
}

QString HelpFile::guidePath(const QString& programFolder)
{
    // cleanPath() folds the "..": "/opt/app/bin" with "../share/brevanto/help" gives
    // "/opt/app/share/brevanto/help/index.html".
    return QDir::cleanPath(programFolder + QLatin1Char('/') + ProductInfo::helpFromProgramFolder()
                           + QStringLiteral("/index.html"));
}

QString HelpFile::locate(const QString& appFolder, const QString& programFolder)
{
    const QString chm = compiledHelpPath(appFolder);
    if (isFile(chm)) {
        return chm;
    }
    const QString guide = guidePath(programFolder);
    if (isFile(guide)) {
        return guide;
    }
    return QString();
}

QString HelpFile::programFolder()
{
    if (!programFolderOverride().isEmpty()) {
        return programFolderOverride();
    }
    return QCoreApplication::applicationDirPath();
}

void HelpFile::setProgramFolderOverride(const QString& folder)
{
    programFolderOverride() = folder;
}

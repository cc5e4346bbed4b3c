#include "AppFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace {
QMutex s_mutex;
QString s_override;

} // namespace

QString withOneSeparator(const QString& folder)
{
    QString f = QDir::cleanPath(folder);
    if (!f.endsWith(QLatin1Char('/'))) {
        f += QLatin1Char('/');
    }
    return f;
}

void setAppFolderOverride(const QString& folder)
{
    QMutexLocker lock(&s_mutex);
    s_override = folder.isEmpty() ? QString() : withOneSeparator(QDir(folder).absolutePath());
}

QString defaultAppFolder(const QString& executableFolder)
{
    // A portable install keeps its settings beside the executable; otherwise the per-user data
    // folder serves, as on any desktop where the program folder is not writable.
    if (!executableFolder.isEmpty() && QFileInfo::exists(executableFolder + QStringLiteral("/Brevanto.ini"))) {
        return withOneSeparator(executableFolder);
    }
    // $XDG_DATA_HOME/Brevanto, normally ~/.local/share/Brevanto.
    return withOneSeparator(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                            + QStringLiteral("/Brevanto"));
}

QString AppFolder()
{
    QString folder;
    {
        QMutexLocker lock(&s_mutex);
        folder = s_override;
    }
    if (folder.isEmpty()) {
        folder = defaultAppFolder(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
    }
    // A ticked "Log Activity" that silently logs nothing would lose the record of a mailing.
    QDir().mkpath(folder + QStringLiteral("Logs"));
    QDir().mkpath(folder + QStringLiteral("Projects"));
    return folder;
}

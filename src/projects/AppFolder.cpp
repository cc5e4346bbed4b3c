#include "ProfileFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace {
QMutex s_mutex;
QString s_override;

QString withOneSeparator(QString folder)
{
    folder = QDir::cleanPath(folder);
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder;
}
} // namespace

void setAppFolderOverride(const QString& folder)
{
    QMutexLocker lock(&s_mutex);
    s_override = folder.isEmpty() ? QString() : withOneSeparator(QDir(folder).absolutePath());
}

QString AppFolder()
{
    QString folder;
    {
        QMutexLocker lock(&s_mutex);
        folder = s_override;
    }
    if (folder.isEmpty()) {
        // A portable install keeps its settings beside the executable; otherwise the per-user
        // data folder serves, as on any desktop where the program folder is not writable.
        const QString exeFolder = QCoreApplication::applicationDirPath();
        if (!exeFolder.isEmpty() && QFileInfo::exists(exeFolder + QStringLiteral("/Brevanto.ini"))) {
            folder = withOneSeparator(exeFolder);
        } else {
            QString data = qEnvironmentVariable("XDG_DATA_HOME");
            if (data.isEmpty()) {
                data = QDir::homePath() + QStringLiteral("/.local/share");
            }
            folder = withOneSeparator(data + QStringLiteral("/Brevanto"));
        }
    }
    // A ticked "Log Activity" that silently logs nothing would lose the record of a mailing.
    QDir().mkpath(folder + QStringLiteral("Logs"));
    QDir().mkpath(folder + QStringLiteral("Projects"));
    return folder;
}

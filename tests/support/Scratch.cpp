/*
 * Gives a test its own temporary folder and resolves names against it, while absolute paths passed
 * to write() and read() are used as they are. makeAppFolder() builds a program folder inside it.
 */
#include "Scratch.h"

#include "base/AppFolder.h"
#include "projects/ProfileFile.h"

#include <QDir>
#include <QFile>

Scratch::Scratch()
{
    m_dir.setAutoRemove(true);
}

QString Scratch::path() const
{
    return m_dir.path();
}

QString Scratch::file(const QString& name) const
{
    return m_dir.filePath(name);
}

QString Scratch::write(const QString& name, const QByteArray& bytes) const
{
    const QString p = QDir::isAbsolutePath(name) ? name : file(name);
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
    return p;
}

QByteArray Scratch::read(const QString& name) const
{
    return readAll(QDir::isAbsolutePath(name) ? name : file(name));
}

QString Scratch::makeAppFolder()
{
    const QString app = file(QStringLiteral("app"));
    QDir().mkpath(app + QStringLiteral("/Logs"));
    QDir().mkpath(app + QStringLiteral("/Projects"));
    // Set once both subfolders exist, so code that looks up the folder finds it complete.
    setAppFolderOverride(app);
    return app + QLatin1Char('/');
}

QString testDataPath(const QString& relative)
{
    return QStringLiteral(BRV_TEST_DATA_DIR "/") + relative;
}

// A file that cannot be opened reads as empty, which lets callers poll for one that has yet to be
// written.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

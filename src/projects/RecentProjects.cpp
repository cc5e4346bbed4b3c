/*
 * Keeps a short list of project paths in the numbered entries of one settings section. The object
 * caches nothing but the file's path: add() and remove() read the list afresh through paths(),
 * change it and hand it to write().
 */
#include "RecentProjects.h"

#include "projects/ProfileFile.h"

namespace {
const QString Section = QStringLiteral("RECENT");

QString key(int index)
{
    return QStringLiteral("File") + QString::number(index + 1);
}
} // namespace

RecentProjects::RecentProjects(QString settingsPath)
    : m_settingsPath(std::move(settingsPath))
{
}

QStringList RecentProjects::paths() const
{
    QStringList list;
    // Gaps are skipped, so a list with File2 empty closes up at the next write.
    for (int i = 0; i < MaxEntries; ++i) {
        const QString path = ReadProfileString(m_settingsPath, Section, key(i));
        if (!path.isEmpty() && !list.contains(path)) {
            list << path;
        }
    }
    return list;
}

bool RecentProjects::add(const QString& path)
{
    QStringList list = paths();
    list.removeAll(path);
    list.prepend(path);
    return write(list.mid(0, MaxEntries));
}

bool RecentProjects::remove(const QString& path)
{
    QStringList list = paths();
    if (list.removeAll(path) == 0) {
        return true;
    }
    return write(list);
}

bool RecentProjects::write(const QStringList& paths)
{
    ProfileWriter writer(m_settingsPath);
    // Slots past the end get an empty string, which paths() skips; otherwise a shortened list
    // would leave old paths behind.
    for (int i = 0; i < MaxEntries; ++i) {
        writer.setString(Section, key(i), i < paths.size() ? paths.at(i) : QString());
    }
    return writer.commit();
}

#pragma once

#include <QString>
#include <QStringList>

// The projects opened or saved last, newest first, kept in the settings file as [RECENT] File1=
// to File8=. Each change rewrites the whole list in one step.
class RecentProjects
{
public:
    static constexpr int MaxEntries = 8;

    explicit RecentProjects(QString settingsPath);

    // The list as the settings file holds it: empty entries and repeats left out.
    QStringList paths() const;
    // `path` becomes the newest entry; a repeat of it further down goes, and the oldest past eight.
    bool add(const QString& path);
    // Takes `path` off the list (a file that no longer exists).
    bool remove(const QString& path);

private:
    bool write(const QStringList& paths);

    QString m_settingsPath;
};

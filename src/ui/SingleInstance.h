#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One copy of the program per user. The first copy listens on a local socket in the per-user
// runtime folder; a later copy asks it to bring its window to the front and then ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `folder` is where the socket and its lock live (the per-user runtime folder by default).
    explicit SingleInstance(QString folder = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first copy, which now listens; false when another copy was found and
    // has been asked to come to the front, and to open `projectToOpen` when one is given.
    bool claim(int waitMs = 3000, const QString& projectToOpen = QString());

    QString serverName() const;

Q_SIGNALS:
    // Another copy asked this one to show its window.
    void activationRequested();
    // Another copy was given this project to open (an absolute path).
    void openRequested(const QString& path);

private:
    bool handOver(int waitMs, const QString& projectToOpen);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

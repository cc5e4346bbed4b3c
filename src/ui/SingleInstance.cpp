#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace {
const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");
}

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
    if (m_folder.isEmpty()) {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    if (m_folder.isEmpty()) {
        m_folder = QDir::tempPath();
    }
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName() const
{
    return QDir(m_folder).filePath(QStringLiteral("Brevanto.socket"));
}

bool SingleInstance::handOver(int waitMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(waitMs)) {
        return false;
    }
    socket.write(RaiseRequest);
    socket.waitForBytesWritten(waitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(waitMs);
    }
    return true;
}

bool SingleInstance::claim(int waitMs)
{
    QDir().mkpath(m_folder);
    // The lock decides which copy is first, so two copies started together cannot both listen.
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(QStringLiteral("Brevanto.lock")));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // Another copy holds the lock; it may still be starting, so give it time to listen.
        const QDeadlineTimer deadline(waitMs);
        while (!deadline.hasExpired()) {
            if (handOver(200)) {
                m_lock.reset();
                return false;
            }
            if (m_lock->tryLock(0)) {
                break; // the other copy ended meanwhile
            }
            QThread::msleep(50);
        }
        if (!m_lock->isLocked()) {
            m_lock.reset();
            return false;
        }
    }
    // A socket left behind by a copy that crashed is in the way of listening.
    QLocalServer::removeServer(serverName());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverName())) {
        // Without the socket a later copy cannot hand over, but this copy still works.
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->canReadLine() && socket->readLine() == RaiseRequest) {
                    Q_EMIT activationRequested();
                }
            });
        }
    });
    return true;
}

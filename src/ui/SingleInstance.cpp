#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace {
// One request a line: "raise", or "open " and the project's path as base64 of its UTF-8 (a path may
// hold any character but NUL, a line break included).
const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");
const QByteArray OpenRequest = QByteArrayLiteral("open ");
constexpr qint64 MaxRequestLine = 64 * 1024;
} // namespace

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

bool SingleInstance::handOver(int waitMs, const QString& projectToOpen)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(waitMs)) {
        return false;
    }
    if (!projectToOpen.isEmpty()) {
        socket.write(OpenRequest + projectToOpen.toUtf8().toBase64() + '\n');
    }
    socket.write(RaiseRequest);
    socket.waitForBytesWritten(waitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(waitMs);
    }
    return true;
}

bool SingleInstance::claim(int waitMs, const QString& projectToOpen)
{
    QDir().mkpath(m_folder);
    // The lock decides which copy is first, so two copies started together cannot both listen.
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(QStringLiteral("Brevanto.lock")));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // Another copy holds the lock; it may still be starting, so give it time to listen.
        const QDeadlineTimer deadline(waitMs);
        while (!deadline.hasExpired()) {
            if (handOver(200, projectToOpen)) {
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
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine(MaxRequestLine);
                    if (line == RaiseRequest) {
                        Q_EMIT activationRequested();
                    } else if (line.startsWith(OpenRequest) && line.endsWith('\n')) {
                        const QByteArray encoded = line.mid(OpenRequest.size()).chopped(1);
                        const auto decoded
                            = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
                        if (decoded) {
                            Q_EMIT openRequested(QString::fromUtf8(*decoded));
                        }
                    }
                }
                if (socket->bytesAvailable() > MaxRequestLine) {
                    socket->abort(); // no request is this long
                }
            });
        }
    });
    return true;
}

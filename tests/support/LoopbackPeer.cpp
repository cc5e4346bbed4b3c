/*
 * Launches a Python helper as a child process and learns its port from the first line the helper
 * prints. start() blocks until that line arrives or a wait times out, and once the process has
 * started, a failure there puts the reason in m_error and calls stop().
 */
#include "LoopbackPeer.h"

#include <QTcpServer>

quint16 freeLoopbackPort()
{
    QTcpServer server;
    // The listener closes on return, which releases the port number for the caller; 0 means that
    // no port could be bound.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return server.serverPort();
}

QString supportScriptPath(const QString& name)
{
    return QStringLiteral(BRV_TEST_SUPPORT_DIR "/") + name;
}

LoopbackPeer::~LoopbackPeer()
{
    stop();
}

bool LoopbackPeer::start(const QString& script, const QStringList& args, int timeoutMs)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), QStringList {supportScriptPath(script)} + args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(script, m_process.errorString());
        return false;
    }
    // A read may bring only part of a line, so waiting goes on until a whole one is buffered;
    // timeoutMs limits each wait, not their sum.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(timeoutMs)) {
            m_error = QStringLiteral("%1 did not get ready: %2")
                          .arg(script, QString::fromUtf8(m_process.readAllStandardError()));
            stop();
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("READY ")) {
        m_error = QStringLiteral("%1 said: %2").arg(script, QString::fromUtf8(line));
        stop();
        return false;
    }
    // Skips the six characters of "READY ", so "READY 2525" gives 2525.
    m_port = static_cast<quint16>(line.mid(6).toUInt());
    return true;
}

void LoopbackPeer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

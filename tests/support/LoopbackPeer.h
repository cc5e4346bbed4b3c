#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A free TCP port on 127.0.0.1, found by binding to port 0.
quint16 freeLoopbackPort();

// A helper process (a test peer written in Python, run with Debian's /usr/bin/python3) that
// listens on loopback and prints "READY <port>" on its first line once it accepts connections.
// Stopped when the object goes away.
class LoopbackPeer
{
public:
    LoopbackPeer() = default;
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // Starts `script` (a path under tests/support) with `args`; false with the reason in error().
    bool start(const QString& script, const QStringList& args, int timeoutMs = 15000);
    void stop();

    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// Where the Python test peers live.
QString supportScriptPath(const QString& name);

#pragma once

#include "LoopbackPeer.h"
#include "Scratch.h"

#include <QString>
#include <QStringList>

// A scripted SMTP peer (tests/support/scripted_smtp.py) on a loopback socket, for the server
// faults: a refusal at the greeting, 4xx/5xx replies to any command, a connection reset in the
// middle of DATA or dropped after the final ".", a peer that stops answering, a TLS handshake
// that fails. The script is the peer's command-line options (see the script's help); messages
// are numbered by their MAIL command over all connections, from 1.
//
//   ScriptedSmtpPeer peer;
//   ASSERT_TRUE(peer.start({"--reply", "RCPT@1=550 5.1.1 <x@example.com>: Recipient address rejected"}));
//   ... send to peer.address() ...
//   EXPECT_EQ(peer.connectionCount(), 1);
class ScriptedSmtpPeer
{
public:
    bool start(const QStringList& script = {});
    void stop() { m_peer.stop(); }

    quint16 port() const { return m_peer.port(); }
    QString address() const; // "127.0.0.1:PORT"
    QString error() const { return m_error; }

    // The peer's log, one event per line ("CONNECT 1", "1 C: MAIL FROM:<a@b.c>", "1 DATA 123",
    // "1 CLOSED").
    QStringList log() const;
    // The command lines received, over all connections, in order.
    QStringList commands() const;
    int connectionCount() const;
    // Messages received in whole (up to their final ".").
    int messagesReceived() const;
    // Waits until a log line contains `text`.
    bool waitForLog(const QString& text, int timeoutMs = 5000) const;

private:
    Scratch m_scratch;
    LoopbackPeer m_peer;
    QString m_error;
};

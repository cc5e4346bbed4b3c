#pragma once

#include "LoopbackPeer.h"
#include "Scratch.h"
#include "TestCertificate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One message as the test server received it.
struct ReceivedMessage
{
    QString mailFrom; // the envelope sender; empty for the null sender
    QStringList rcptTos;
    int connection = 0; // the number of the connection that brought it (1, 2, ...)
    bool tls = false; // the session was encrypted when the message came
    QString authUser; // who logged in; empty when nobody did
    QByteArray raw; // the message's bytes as received (lines ending in CR LF)
};

// A real SMTP server (aiosmtpd, tests/support/smtp_server.py) on loopback that keeps every
// message it takes. With TLS it presents a self-signed certificate made for the run; give
// caFile() to the client to trust it.
class SmtpTestServer
{
public:
    enum class Tls { None, StartTls, Implicit };
    struct Options
    {
        Tls tls = Tls::None;
        QString user; // with a user: AUTH LOGIN and PLAIN offered, only user/password accepted
        QString password;
        bool requireAuth = false;
        QStringList extraNames; // more DNS names the certificate is valid for
        bool pipelining = true; // PIPELINING is announced
    };

    SmtpTestServer();
    explicit SmtpTestServer(Options options);

    // Starts the server; false with the reason in error().
    bool start();
    void stop() { m_peer.stop(); }

    quint16 port() const { return m_peer.port(); }
    // The server as the SMTP server setting names it: "127.0.0.1:PORT", or "smtps://127.0.0.1:PORT".
    QString address() const;
    QString caFile() const { return m_certificate.certFile(); }
    QString error() const { return m_error; }

    // Every message received so far, in the order received.
    QList<ReceivedMessage> messages() const;
    // Waits until at least `count` messages have arrived.
    bool waitForMessages(int count, int timeoutMs = 5000) const;
    // The number of TCP connections accepted so far.
    int connectionCount() const;

private:
    Options m_options;
    Scratch m_scratch;
    TestCertificate m_certificate;
    LoopbackPeer m_peer;
    QString m_error;
};

#pragma once

#include "mail/MailComponent.h"
#include "mail/SmtpServerAddress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>

typedef void CURL;
struct curl_slist;

// How one delivery ended.
struct SmtpDelivery
{
    SendOutcome outcome = SendOutcome::LocalError;
    QString error; // the server's own reply, or a readable reason; empty when sent
    QString reply; // when sent: the server's answer to the message ("250 2.0.0 Ok: queued as ...")
    ServerTrouble trouble = ServerTrouble::None;
};

// Delivers finished messages to an SMTP server over libcurl. One easy handle serves every
// message, so libcurl keeps the connection (and its name lookup) from one message to the next;
// a connection the server dropped is opened again for the next message, and close() ends it.
//
// Credentials are never sent unencrypted to a server that is not this computer: with a user name
// and a server that is not loopback, STARTTLS is required (the message fails without it);
// otherwise STARTTLS is used whenever the server offers it. Certificates are checked against the
// system's store and the extra certificate authority file of the options.
class SmtpTransport
{
public:
    explicit SmtpTransport(MailOptions options);
    ~SmtpTransport();
    SmtpTransport(const SmtpTransport&) = delete;
    SmtpTransport& operator=(const SmtpTransport&) = delete;

    // Sends `message` (the bytes of a whole message, lines ending in CR LF) from `from` (empty:
    // the null sender) to every address of `to`. Logs in when `user` is not empty.
    SmtpDelivery deliver(const SmtpServerAddress& server, const QString& user, const QString& password,
                         const QString& from, const QStringList& to, const QByteArray& message);
    // Ends the connection (QUIT); the next delivery opens a new one.
    void close();

private:
    bool openHandle();

    MailOptions m_options;
    CURL* m_curl = nullptr;
    curl_slist* m_connectTo = nullptr;
    std::array<char, 256> m_errorBuffer {};
};

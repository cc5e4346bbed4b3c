#pragma once

#include "mail/MailComponent.h"
#include "mail/SmtpChannel.h"
#include "mail/SmtpServerAddress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// How one delivery ended.
struct SmtpDelivery
{
    SendOutcome outcome = SendOutcome::LocalError;
    QString error; // the server's own reply, or a readable reason; empty when sent
    QString reply; // when sent: the server's answer to the message ("250 2.0.0 Ok: queued as ...")
    ServerTrouble trouble = ServerTrouble::None;
    // The server accepted the message's commands; its data and answer are still to come (see
    // setHoldBack).
    bool held = false;
};

// Delivers finished messages to an SMTP server. One connection serves every message, kept open
// from one message to the next; a connection the server dropped is opened again for the next
// message, and close() ends it. A server that announces PIPELINING gets each message's MAIL, RCPT
// and DATA in one write, and every reply is still read and matched to its command in turn.
//
// Credentials are never sent unencrypted to a server that is not this computer: with a user name
// and a server that is not loopback, STARTTLS is required (the message fails without it);
// otherwise STARTTLS is used whenever the server offers it. Certificates are checked against the
// system's store and the extra certificate authority file of the options. The login and the
// server belong to the connection: a message with others opens a new one.
class SmtpTransport
{
public:
    explicit SmtpTransport(MailOptions options);
    ~SmtpTransport();
    SmtpTransport(const SmtpTransport&) = delete;
    SmtpTransport& operator=(const SmtpTransport&) = delete;

    // With hold-back on and a server that pipelines, deliver() returns once the server has
    // accepted the message's commands (`held`): its data goes out together with the next
    // message's commands, and its answer is read after them, so a message costs one round trip
    // instead of two and the server reads the end of one message and the next's commands at once.
    // The answer then comes from takeEarlier() after the next deliver(), or from collect(), which
    // sends the data first.
    void setHoldBack(bool on) { m_holdBack = on; }

    // Sends `message` (the bytes of a whole message, lines ending in CR LF) from `from` (empty:
    // the null sender) to every address of `to`. Logs in when `user` is not empty.
    SmtpDelivery deliver(const SmtpServerAddress& server, const QString& user, const QString& password,
                         const QString& from, const QStringList& to, const QByteArray& message);
    // The answer to the message held back before the last deliver(), when it came meanwhile.
    std::optional<SmtpDelivery> takeEarlier();
    // Waits for the answer to the message held back. Without one: a local error.
    SmtpDelivery collect();
    // Ends the connection (QUIT); the next delivery opens a new one. A message still held back is
    // answered first (takeEarlier).
    void close();

private:
    struct Attempt;

    std::optional<SmtpDelivery> openSession(const SmtpServerAddress& server, const QString& user,
                                            const QString& password);
    std::optional<SmtpDelivery> greetAndLogIn(const SmtpServerAddress& server, const QString& user,
                                              const QString& password);
    std::optional<SmtpDelivery> hello();
    std::optional<SmtpDelivery> logIn(const QString& user, const QString& password);
    Attempt transaction(const QString& from, const QStringList& to, const QByteArray& message, bool keptConnection);
    // Writes the message held back, unless it went out already; its failure when it could not.
    std::optional<SmtpDelivery> writeHeldData(bool moreFollows);
    // Writes the message held back when it has not gone out, and reads the answer to it.
    SmtpDelivery answerOfHeld();
    // A failed step of the dialogue: the connection is cut, as its state is unknown.
    SmtpDelivery failed(const ChannelFailure& failure, ServerTrouble trouble);
    SmtpDelivery refusedInWords(const SmtpReply& reply);
    void dropConnection();

    MailOptions m_options;
    SmtpChannel m_channel;
    bool m_holdBack = false;

    // The connection's server and login, and what its server announced.
    QString m_where; // "host:port", for messages
    QString m_host;
    QString m_sessionKey;
    bool m_pipelining = false;
    bool m_sizeAnnounced = false;
    qint64 m_sizeLimit = 0; // 0: none announced
    bool m_smtpUtf8 = false;
    bool m_startTls = false;
    QStringList m_authMechanisms;
    bool m_needReset = false; // a transaction was left half done: RSET before the next

    bool m_holding = false; // a message is held back
    QByteArray m_heldData; // its data (after DATA) while it has not gone out
    std::optional<SmtpDelivery> m_earlier;
};

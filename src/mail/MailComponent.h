#pragma once

#include "base/Result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// How the last SendMessage ended, beyond its Boolean: a run must never send a message again
// without asking when the server may already have taken it.
enum class SendOutcome {
    Sent, // the server accepted the message
    Refused, // the server refused it, or it never reached the server (safe to retry)
    MaybeDelivered, // the connection was lost after the whole message was sent, before the answer
    LocalError, // the message could not be built or the address was refused locally
};

// Whether a failed delivery says the server is not there for anyone: a run stops trying after a
// few of these in a row, where a refusal of one message lets it go on.
enum class ServerTrouble {
    None, // it answered (a refusal is an answer), or the failure was here
    Unreachable, // no connection could be opened, or it closed before greeting: worth a retry
    NotAnswering, // it stopped answering in the middle (a time-out), or said 421 (closing down)
};

// How the server answered one message.
struct MailAnswer
{
    SendOutcome outcome = SendOutcome::LocalError;
    QString error; // why it failed: the server's reply or a readable local reason; empty when sent
    QString reply; // the server's acceptance when sent, else the error
    ServerTrouble trouble = ServerTrouble::None;
};

// Transport options that come from the settings file rather than from a message.
struct MailOptions
{
    QString caFile; // an extra certificate authority file (PEM)
    int connectTimeoutMs = 30000;
    int replyTimeoutMs = 60000; // the longest wait without any progress of the dialogue
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: reach a server name at another address
    // while keeping its name for the certificate check and the encryption rules (split networks,
    // tests).
    QStringList connectTo;
};

// Builds and sends one e-mail at a time through an SMTP server; one instance per send run or
// test send, holding one connection that serves every message of the run. The operations are
// called in the order they are declared here. Operations that can fail return the failure with
// its number and description; the caller treats that as a failure of the message.
class MailComponent
{
public:
    virtual ~MailComponent() = default;

    // Two switches every message sets on before anything else: the message may carry non-ASCII
    // text and MIME parts. The SMTP component always does both, so they change nothing there.
    virtual void SetFlagA(bool on) = 0;
    virtual void SetFlagB(bool on) = 0;
    // An extra header line. A name that is not a valid header name is refused; line breaks in the
    // value become blanks, so a value can never add a header of its own.
    virtual Result<void> AddHeader(const QString& name, const QString& value) = 0;
    // `kind`: 0 To, 1 Cc, 2 Bcc; any other kind is refused. `name` is the display name. The
    // address is checked when the message is sent, so a bad one fails that message with a reason.
    virtual Result<void> AddRecipient(const QString& address, const QString& name, int kind) = 0;
    // The author (the From header, and where a return receipt goes) and the envelope sender (MAIL
    // FROM, where bounces go). Each stands in for the other when only one is given; with neither,
    // the envelope has the null sender "<>" and the message no From. Neither carries over to the
    // next message: EndMessage forgets both.
    virtual Result<void> SetSenderA(const QString& address) = 0;
    virtual Result<void> SetSenderB(const QString& address) = 0;
    virtual void SetSubject(const QString& subject) = 0;
    // Adds the file at `path` as a part of the message, read when the message is built. The two
    // numbers are reserved and always 0. Returns the content identifier of the part; "cid:" + it
    // in the HTML body refers to it.
    virtual Result<QString> AddAttachment(const QString& path, int a, int b) = 0;
    virtual void SetReturnReceipt(bool on) = 0;
    virtual void SetPriority(quint8 priority) = 0; // 2 high, 3 normal, 4 low
    virtual void SetTextBody(const QString& text) = 0;
    virtual void SetHtmlBody(const QString& html) = 0;
    virtual void SetUserName(const QString& user) = 0;
    virtual void SetPassword(const QString& password) = 0;
    // Sends the message through `server` ("host", "host:port" or an smtp:// or smtps:// address)
    // and answers true when the server took it. `flags` is reserved and always 0.
    virtual bool SendMessage(const QString& server, int flags) = 0;
    // Why the last SendMessage failed: the server's reply or a readable local reason.
    virtual QString GetLastError() const = 0;
    virtual SendOutcome lastOutcome() const = 0;
    virtual ServerTrouble lastTrouble() const { return ServerTrouble::None; }
    // The server's reply to the last message: its acceptance ("250 2.0.0 Ok: queued as ...") when
    // it was sent, else the text GetLastError gives.
    virtual QString lastReply() const { return GetLastError(); }
    // The Message-ID of the last message built (without the angle brackets); empty when none was.
    virtual QString lastMessageId() const { return QString(); }
    // Hold-back: lets SendMessage return once the server has accepted the message's commands,
    // before its data and answer, when the server takes commands in groups (PIPELINING). The data
    // then goes out with the next message's commands and the answer is read after them, which
    // saves a round trip per message.
    // A component that cannot do this ignores it, and SendMessage always waits for the answer.
    virtual void setHoldBack(bool on) { (void)on; }
    // The last SendMessage returned true with the server's answer still to come: lastOutcome and
    // the rest say nothing yet. The answer comes from takeEarlierAnswer after a later SendMessage,
    // or from collectAnswer.
    virtual bool answerPending() const { return false; }
    // The answer to the message held back before the last SendMessage, when it came meanwhile.
    virtual std::optional<MailAnswer> takeEarlierAnswer() { return std::nullopt; }
    // Waits for the answer to the message held back.
    virtual MailAnswer collectAnswer() { return {}; }
    // The record the next message is for. A component that files its messages names the file
    // after it; one that sends them ignores it.
    virtual void setRecordNumber(qint32 number) { (void)number; }
    // Forgets this message's recipient, sender, headers, attachments, subject and bodies.
    virtual void EndMessage() = 0;
    // Ends the run: closes the connection.
    virtual void EndRun() = 0;
};

using MailComponentFactory = std::function<std::unique_ptr<MailComponent>(const MailOptions&)>;

// The SMTP component over GMime and OpenSSL.
std::unique_ptr<MailComponent> createSmtpMailComponent(const MailOptions& options);

// The outbox: each message is written as `folder`/NNNNNN.eml (the record number, zero-padded to
// six digits) instead of being sent; an existing file is replaced.
std::unique_ptr<MailComponent> createOutboxMailComponent(const QString& folder);

#pragma once

#include "mail/MailComponent.h"
#include "mail/MessageBuilder.h"
#include "mail/SmtpTransport.h"

#include <optional>
#include <utility>

// The mail component over GMime and libcurl: a MessageBuilder puts each message together and an
// SmtpTransport delivers it over the run's one connection.
//
// The component's choices for the operations whose meaning is open:
// - SetFlagA and SetFlagB switch nothing: messages are always MIME, and every header and body is
//   always encoded as its content needs.
// - AddRecipient(address, name, kind): `name` is shown beside the address unless it is empty or
//   the address again; `kind` 0 is To, 1 Cc, 2 Bcc (envelope only).
// - SetSenderA names the author (From, and where a receipt goes); SetSenderB the envelope sender
//   (MAIL FROM). Each stands in for the other when only one is given. With neither, the
//   envelope has the null sender "<>" and the message has no From.
// - The two numbers of AddAttachment and the flags of SendMessage are not used (callers pass 0).
// - EndMessage forgets everything of the message, the sender and the login included, so nothing
//   carries over to the next one.
class SmtpMailComponent final : public MailComponent
{
public:
    explicit SmtpMailComponent(const MailOptions& options);

    void SetFlagA(bool on) override;
    void SetFlagB(bool on) override;
    Result<void> AddHeader(const QString& name, const QString& value) override;
    Result<void> AddRecipient(const QString& address, const QString& name, int kind) override;
    Result<void> SetSenderA(const QString& address) override;
    Result<void> SetSenderB(const QString& address) override;
    void SetSubject(const QString& subject) override;
    Result<QString> AddAttachment(const QString& path, int a, int b) override;
    void SetReturnReceipt(bool on) override;
    void SetPriority(quint8 priority) override;
    void SetTextBody(const QString& text) override;
    void SetHtmlBody(const QString& html) override;
    void SetUserName(const QString& user) override;
    void SetPassword(const QString& password) override;
    bool SendMessage(const QString& server, int flags) override;
    QString GetLastError() const override;
    SendOutcome lastOutcome() const override;
    void EndMessage() override;
    void EndRun() override;

    // The message as SendMessage would send it now (for a preview or a copy saved to a file).
    Result<BuiltMessage> buildMessage() const;

private:
    MessageBuilder m_builder;
    SmtpTransport m_transport;
    QString m_user;
    QString m_password;
    QString m_lastError;
    SendOutcome m_lastOutcome = SendOutcome::LocalError;
    // The server setting as last read, and what it names: every message of a run goes to the same one.
    std::optional<std::pair<QString, Result<SmtpServerAddress>>> m_server;
};

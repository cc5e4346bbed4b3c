#pragma once

#include "mail/MailComponent.h"
#include "mail/MessageBuilder.h"

#include <QString>

// A mail component that puts each message together with a MessageBuilder; what becomes of the
// finished message (sent over SMTP, written to a file) is its subclass's. Every component built
// this way gives the same calls the same bytes, so a message filed or previewed is exactly the
// one that would be sent.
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
class BuilderMailComponent : public MailComponent
{
public:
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
    ServerTrouble lastTrouble() const override;
    QString lastReply() const override;
    QString lastMessageId() const override;
    bool answerPending() const override;
    void setRecordNumber(qint32 number) override;
    void EndMessage() override;

    // The message as SendMessage would build it now (for a preview or a copy saved to a file).
    Result<BuiltMessage> buildMessage() const;

protected:
    // How handing over one built message ended.
    struct Delivery
    {
        SendOutcome outcome = SendOutcome::LocalError;
        QString error; // why it failed; empty when it was sent
        QString reply; // the receiver's answer when it was sent
        ServerTrouble trouble = ServerTrouble::None;
        bool held = false; // accepted, its data and answer still to come (see setHoldBack)
    };

    // A failure found before anything is built (a server setting that names no server, say);
    // std::nullopt to go on.
    virtual std::optional<Delivery> refuseBeforeBuilding(const QString& server);
    // Hands over the finished message.
    virtual Delivery deliver(const QString& server, const BuiltMessage& message) = 0;

    const QString& userName() const { return m_user; }
    const QString& password() const { return m_password; }
    qint32 recordNumber() const { return m_recordNumber; }

private:
    MessageBuilder m_builder;
    QString m_user;
    QString m_password;
    qint32 m_recordNumber = 0;
    QString m_lastError;
    QString m_lastReply;
    QString m_lastMessageId;
    SendOutcome m_lastOutcome = SendOutcome::LocalError;
    ServerTrouble m_lastTrouble = ServerTrouble::None;
    bool m_answerPending = false;
};

/*
 * Gathers the parts of one message in a MessageBuilder, call by call, and hands the finished bytes
 * to the subclass when SendMessage runs. SendMessage builds through the same buildMessage that a
 * preview uses, then stores how the delivery went in the m_last fields, which the getters read
 * back. EndMessage empties the builder, the login and the record number, but leaves those results
 * readable until the next SendMessage.
 */
#include "BuilderMailComponent.h"

#include "base/Clock.h"

void BuilderMailComponent::SetFlagA(bool) { }

void BuilderMailComponent::SetFlagB(bool) { }

Result<void> BuilderMailComponent::AddHeader(const QString& name, const QString& value)
{
    return m_builder.addHeader(name, value);
}

Result<void> BuilderMailComponent::AddRecipient(const QString& address, const QString& name, int kind)
{
    // The address itself is checked when the message is built, so that a bad address in the
    // mailing's data fails that message with a readable reason.
    switch (kind) {
    case 0:
        m_builder.addRecipient(address, name, MessageBuilder::RecipientKind::To);
        return {};
    case 1:
        m_builder.addRecipient(address, name, MessageBuilder::RecipientKind::Cc);
        return {};
    case 2:
        m_builder.addRecipient(address, name, MessageBuilder::RecipientKind::Bcc);
        return {};
    default:
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("Unknown kind of recipient: %1.").arg(kind));
    }
}

Result<void> BuilderMailComponent::SetSenderA(const QString& address)
{
    m_builder.setAuthor(address);
    return {};
}

Result<void> BuilderMailComponent::SetSenderB(const QString& address)
{
    m_builder.setEnvelopeSender(address);
    return {};
}

void BuilderMailComponent::SetSubject(const QString& subject)
{
    m_builder.setSubject(subject);
}

// The builder loads the file during this call, so a file that cannot be read fails here and not in
// SendMessage. The identifier starts with the file's place in the message: the first one gets
// "part1.".
Result<QString> BuilderMailComponent::AddAttachment(const QString& path, int, int)
{
    return m_builder.addAttachment(path);
}

void BuilderMailComponent::SetReturnReceipt(bool on)
{
    m_builder.setReturnReceipt(on);
}

// Values 1 to 5 add priority headers to the message; any other, such as the 0 that EndMessage
// restores, adds none.
void BuilderMailComponent::SetPriority(quint8 priority)
{
    m_builder.setPriority(priority);
}

void BuilderMailComponent::SetTextBody(const QString& text)
{
    m_builder.setTextBody(text);
}

void BuilderMailComponent::SetHtmlBody(const QString& html)
{
    m_builder.setHtmlBody(html);
}

void BuilderMailComponent::SetUserName(const QString& user)
{
    m_user = user;
}

void BuilderMailComponent::SetPassword(const QString& password)
{
    m_password = password;
}

void BuilderMailComponent::setRecordNumber(qint32 number)
{
    m_recordNumber = number;
}

// The date is read at each call and the builder draws a new Message-ID, so two builds can differ
// in those headers.
Result<BuiltMessage> BuilderMailComponent::buildMessage() const
{
    return m_builder.build(Clock::instance().now());
}

std::optional<BuilderMailComponent::Delivery> BuilderMailComponent::refuseBeforeBuilding(const QString&)
{
    return std::nullopt;
}

bool BuilderMailComponent::SendMessage(const QString& server, int)
{
    m_lastError.clear();
    m_lastReply.clear();
    m_lastMessageId.clear();
    Delivery delivery;
    if (std::optional<Delivery> refused = refuseBeforeBuilding(server)) {
        delivery = std::move(*refused);
    } else if (const Result<BuiltMessage> message = buildMessage(); !message) {
        delivery = Delivery {SendOutcome::LocalError, message.error().description, QString()};
    } else {
        // Set before deliver, so the identifier stays known when the delivery fails.
        m_lastMessageId = message->messageId;
        delivery = deliver(server, *message);
    }
    m_answerPending = delivery.held;
    m_lastOutcome = delivery.outcome;
    m_lastTrouble = delivery.trouble;
    m_lastError = delivery.outcome == SendOutcome::Sent ? QString() : delivery.error;
    // Falls back on m_lastError, so the line above has to run first. A refusal with the text "550
    // no" leaves "550 no" in both; a sent message leaves the error empty and keeps the receiver's
    // answer.
    m_lastReply = delivery.outcome == SendOutcome::Sent ? delivery.reply : m_lastError;
    return delivery.outcome == SendOutcome::Sent;
}

bool BuilderMailComponent::answerPending() const
{
    return m_answerPending;
}

QString BuilderMailComponent::GetLastError() const
{
    return m_lastError;
}

SendOutcome BuilderMailComponent::lastOutcome() const
{
    return m_lastOutcome;
}

ServerTrouble BuilderMailComponent::lastTrouble() const
{
    return m_lastTrouble;
}

QString BuilderMailComponent::lastReply() const
{
    return m_lastReply;
}

QString BuilderMailComponent::lastMessageId() const
{
    return m_lastMessageId;
}

void BuilderMailComponent::EndMessage()
{
    m_builder.clear();
    m_user.clear();
    m_password.clear();
    m_recordNumber = 0;
}

#include "SmtpMailComponent.h"

#include "base/Clock.h"

SmtpMailComponent::SmtpMailComponent(const MailOptions& options)
    : m_transport(options)
{
}

void SmtpMailComponent::SetFlagA(bool) { }

void SmtpMailComponent::SetFlagB(bool) { }

Result<void> SmtpMailComponent::AddHeader(const QString& name, const QString& value)
{
    return m_builder.addHeader(name, value);
}

Result<void> SmtpMailComponent::AddRecipient(const QString& address, const QString& name, int kind)
{
    // The address itself is checked when the message is sent, so that a bad address in the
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

Result<void> SmtpMailComponent::SetSenderA(const QString& address)
{
    m_builder.setAuthor(address);
    return {};
}

Result<void> SmtpMailComponent::SetSenderB(const QString& address)
{
    m_builder.setEnvelopeSender(address);
    return {};
}

void SmtpMailComponent::SetSubject(const QString& subject)
{
    m_builder.setSubject(subject);
}

Result<QString> SmtpMailComponent::AddAttachment(const QString& path, int, int)
{
    return m_builder.addAttachment(path);
}

void SmtpMailComponent::SetReturnReceipt(bool on)
{
    m_builder.setReturnReceipt(on);
}

void SmtpMailComponent::SetPriority(quint8 priority)
{
    m_builder.setPriority(priority);
}

void SmtpMailComponent::SetTextBody(const QString& text)
{
    m_builder.setTextBody(text);
}

void SmtpMailComponent::SetHtmlBody(const QString& html)
{
    m_builder.setHtmlBody(html);
}

void SmtpMailComponent::SetUserName(const QString& user)
{
    m_user = user;
}

void SmtpMailComponent::SetPassword(const QString& password)
{
    m_password = password;
}

Result<BuiltMessage> SmtpMailComponent::buildMessage() const
{
    return m_builder.build(Clock::instance().now());
}

bool SmtpMailComponent::SendMessage(const QString& server, int)
{
    m_lastError.clear();
    if (!m_server || m_server->first != server) {
        m_server.emplace(server, SmtpServerAddress::parse(server));
    }
    const Result<SmtpServerAddress>& address = m_server->second;
    if (!address) {
        m_lastOutcome = SendOutcome::LocalError;
        m_lastError = address.error().description;
        return false;
    }
    const auto message = buildMessage();
    if (!message) {
        m_lastOutcome = SendOutcome::LocalError;
        m_lastError = message.error().description;
        return false;
    }
    const SmtpDelivery delivery
        = m_transport.deliver(*address, m_user, m_password, message->envelopeFrom, message->envelopeTo, message->bytes);
    m_lastOutcome = delivery.outcome;
    m_lastError = delivery.error;
    return delivery.outcome == SendOutcome::Sent;
}

QString SmtpMailComponent::GetLastError() const
{
    return m_lastError;
}

SendOutcome SmtpMailComponent::lastOutcome() const
{
    return m_lastOutcome;
}

void SmtpMailComponent::EndMessage()
{
    m_builder.clear();
    m_user.clear();
    m_password.clear();
}

void SmtpMailComponent::EndRun()
{
    m_transport.close();
}

std::unique_ptr<MailComponent> createSmtpMailComponent(const MailOptions& options)
{
    return std::make_unique<SmtpMailComponent>(options);
}

#include "SmtpMailComponent.h"

SmtpMailComponent::SmtpMailComponent(const MailOptions& options)
    : m_transport(options)
{
}

const Result<SmtpServerAddress>& SmtpMailComponent::serverAddress(const QString& server)
{
    if (!m_server || m_server->first != server) {
        m_server.emplace(server, SmtpServerAddress::parse(server));
    }
    return m_server->second;
}

std::optional<BuilderMailComponent::Delivery> SmtpMailComponent::refuseBeforeBuilding(const QString& server)
{
    const Result<SmtpServerAddress>& address = serverAddress(server);
    if (!address) {
        return Delivery {SendOutcome::LocalError, address.error().description, QString()};
    }
    return std::nullopt;
}

BuilderMailComponent::Delivery SmtpMailComponent::deliver(const QString& server, const BuiltMessage& message)
{
    const SmtpDelivery delivery = m_transport.deliver(*serverAddress(server), userName(), password(),
                                                      message.envelopeFrom, message.envelopeTo, message.bytes);
    return Delivery {delivery.outcome, delivery.error, delivery.reply, delivery.trouble};
}

void SmtpMailComponent::EndRun()
{
    m_transport.close();
}

std::unique_ptr<MailComponent> createSmtpMailComponent(const MailOptions& options)
{
    return std::make_unique<SmtpMailComponent>(options);
}

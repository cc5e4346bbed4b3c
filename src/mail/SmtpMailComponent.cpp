/*
 * Connects the mail component interface to the SMTP transport. A message passes
 * refuseBeforeBuilding(), which parses the server setting, then deliver(), which hands the built
 * bytes to m_transport. With hold-back on, the real outcome may come later, through
 * takeEarlierAnswer() or collectAnswer(), and answerOf() translates both. EndRun() closes the
 * connection.
 */
#include "SmtpMailComponent.h"

namespace {

MailAnswer answerOf(const SmtpDelivery& delivery)
{
    const bool sent = delivery.outcome == SendOutcome::Sent;
    // An outcome other than Sent puts the error in both text fields; for Sent the first is empty
    // and the second carries the server's reply.
    return {delivery.outcome, sent ? QString() : delivery.error, sent ? delivery.reply : delivery.error,
            delivery.trouble};
}

} // namespace

SmtpMailComponent::SmtpMailComponent(const MailOptions& options)
    : m_transport(options)
{
}

const Result<SmtpServerAddress>& SmtpMailComponent::serverAddress(const QString& server)
{
    // Parsed again only when the text changes; a failed parse is remembered as well.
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
    // The dereference needs a setting that parses, which is what refuseBeforeBuilding() checks.
    const SmtpDelivery delivery = m_transport.deliver(*serverAddress(server), userName(), password(),
                                                      message.envelopeFrom, message.envelopeTo, message.bytes);
    return Delivery {delivery.outcome, delivery.error, delivery.reply, delivery.trouble, delivery.held};
}

void SmtpMailComponent::setHoldBack(bool on)
{
    m_transport.setHoldBack(on);
}

std::optional<MailAnswer> SmtpMailComponent::takeEarlierAnswer()
{
    if (std::optional<SmtpDelivery> earlier = m_transport.takeEarlier()) {
        return answerOf(*earlier);
    }
    return std::nullopt;
}

MailAnswer SmtpMailComponent::collectAnswer()
{
    return answerOf(m_transport.collect());
}

void SmtpMailComponent::EndRun()
{
    m_transport.close();
}

std::unique_ptr<MailComponent> createSmtpMailComponent(const MailOptions& options)
{
    return std::make_unique<SmtpMailComponent>(options);
}

#pragma once

#include "mail/BuilderMailComponent.h"
#include "mail/SmtpServerAddress.h"
#include "mail/SmtpTransport.h"

#include <optional>
#include <utility>

// The mail component over GMime and OpenSSL: a MessageBuilder puts each message together and an
// SmtpTransport delivers it over the run's one connection, logging in with the user name and
// password the message was given.
class SmtpMailComponent final : public BuilderMailComponent
{
public:
    explicit SmtpMailComponent(const MailOptions& options);

    void EndRun() override;
    void setHoldBack(bool on) override;
    std::optional<MailAnswer> takeEarlierAnswer() override;
    MailAnswer collectAnswer() override;

private:
    std::optional<Delivery> refuseBeforeBuilding(const QString& server) override;
    Delivery deliver(const QString& server, const BuiltMessage& message) override;
    const Result<SmtpServerAddress>& serverAddress(const QString& server);

    SmtpTransport m_transport;
    // The server setting as last read, and what it names: every message of a run goes to the same one.
    std::optional<std::pair<QString, Result<SmtpServerAddress>>> m_server;
};

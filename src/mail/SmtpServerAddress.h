#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QString>

// Where the SMTP server of the settings is and how to reach it. The setting is written as
// "host", "host:port", "smtp://host[:port]" (all three upgraded with STARTTLS whenever the
// server offers it; port 25 unless given) or "smtps://host[:port]" (TLS from the first byte;
// port 465 unless given). An IPv6 address is written in brackets when a port follows.
class SmtpServerAddress
{
public:
    static Result<SmtpServerAddress> parse(const QString& setting);

    const QString& host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool implicitTls() const { return m_implicitTls; }
    // True for a name or address that can only mean this computer: "localhost", 127.0.0.0/8
    // and ::1. Decided from the setting alone, before any name lookup.
    bool isLoopback() const;
    // The address as a URL: "smtp://host:port/" or "smtps://host:port/".
    QByteArray url() const;
    // "host:port", for messages.
    QString display() const;

private:
    QString m_host;
    quint16 m_port = 25;
    bool m_implicitTls = false;
};

/*
 * Turns the server setting into host, port and TLS mode, and writes them back as a URL or display
 * text. parse() takes off the scheme, splits host from port by one of three forms (bracketed, bare
 * IPv6, plain), then checks the port once for all of them. A failure carries a sentence that
 * quotes the setting.
 */
#include "SmtpServerAddress.h"

#include <QHostAddress>

namespace {

bool isHostChar(QChar c)
{
    // Everything from 0x80 up passes, which lets international host names through; of ASCII, a
    // blank, slash or at sign does not.
    return c.unicode() >= 0x80 || c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-')
        || c == QLatin1Char('_');
}

Failure badSetting(const QString& setting, const QString& why)
{
    // Line breaks in the quoted setting become blanks, so the message stays on one line.
    return Failure {ErrorNumber::InvalidArgument,
                    QStringLiteral("The SMTP server \"%1\" cannot be used: %2.")
                        .arg(QString(setting)
                                 .replace(QLatin1Char('\r'), QLatin1Char(' '))
                                 .replace(QLatin1Char('\n'), QLatin1Char(' ')),
                             why)};
}

} // namespace

Result<SmtpServerAddress> SmtpServerAddress::parse(const QString& setting)
{
    QString rest = setting.trimmed();
    if (rest.isEmpty()) {
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("No SMTP server is set."));
    }
    SmtpServerAddress server;
    const qsizetype scheme = rest.indexOf(QStringLiteral("://"));
    if (scheme >= 0) {
        const QString name = rest.left(scheme).toLower();
        if (name == QLatin1String("smtps")) {
            // These defaults are set before the port text is read, so a port in the setting still
            // wins.
            server.m_implicitTls = true;
            server.m_port = 465;
        } else if (name != QLatin1String("smtp")) {
            return tl::unexpected(badSetting(setting, QStringLiteral("only smtp:// and smtps:// are understood")));
        }
        rest = rest.mid(scheme + 3);
        // One closing slash is dropped, so the text url() builds can be parsed again. Without a
        // scheme the slash stays and the host check refuses it.
        if (rest.endsWith(QLatin1Char('/'))) {
            rest.chop(1);
        }
    }

    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return tl::unexpected(badSetting(setting, QStringLiteral("the bracket is not closed")));
        }
        // For "[::1]:587" the bracket closes at 4, the host is the three characters "::1", and
        // ":587" is left for the port.
        server.m_host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                return tl::unexpected(badSetting(setting, QStringLiteral("unexpected text after the address")));
            }
            portText = after.mid(1);
            if (portText.isEmpty()) {
                return tl::unexpected(badSetting(setting, QStringLiteral("the port is missing")));
            }
        }
        if (QHostAddress(server.m_host).protocol() != QAbstractSocket::IPv6Protocol) {
            return tl::unexpected(badSetting(setting, QStringLiteral("the bracketed address is not an IPv6 address")));
        }
    } else if (rest.count(QLatin1Char(':')) > 1) {
        server.m_host = rest; // an IPv6 address without a port
        if (QHostAddress(server.m_host).protocol() != QAbstractSocket::IPv6Protocol) {
            return tl::unexpected(badSetting(setting, QStringLiteral("it is not a host name or address")));
        }
    } else {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        server.m_host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            portText = rest.mid(colon + 1);
            if (portText.isEmpty()) {
                return tl::unexpected(badSetting(setting, QStringLiteral("the port is missing")));
            }
        }
        if (server.m_host.isEmpty() || !std::all_of(server.m_host.begin(), server.m_host.end(), isHostChar)) {
            return tl::unexpected(badSetting(setting, QStringLiteral("it is not a host name or address")));
        }
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        // The range is checked before the cast, which would turn 65537 into 1. The digit check
        // also refuses a sign, as in "+25".
        const uint port = portText.toUInt(&ok, 10);
        if (!ok || port == 0 || port > 65535
            || !std::all_of(portText.begin(), portText.end(), [](QChar c) { return c.isDigit(); })) {
            return tl::unexpected(badSetting(setting, QStringLiteral("the port is not a number from 1 to 65535")));
        }
        server.m_port = static_cast<quint16>(port);
    }
    return server;
}

bool SmtpServerAddress::isLoopback() const
{
    const QString name = m_host.toLower();
    if (name == QLatin1String("localhost") || name == QLatin1String("localhost.")) {
        return true;
    }
    // A name that is not an address gives a null QHostAddress and counts as remote, even if it
    // would resolve to this computer.
    const QHostAddress address(m_host);
    return !address.isNull() && address.isLoopback();
}

QByteArray SmtpServerAddress::url() const
{
    // parse() lets a colon into the host only after the IPv6 check, so a colon is enough to tell
    // that brackets are needed.
    const bool v6 = m_host.contains(QLatin1Char(':'));
    return (m_implicitTls ? QByteArrayLiteral("smtps://") : QByteArrayLiteral("smtp://"))
        + (v6 ? "[" + m_host.toUtf8() + "]" : m_host.toUtf8()) + ':' + QByteArray::number(m_port) + '/';
}

QString SmtpServerAddress::display() const
{
    const bool v6 = m_host.contains(QLatin1Char(':'));
    return (v6 ? QStringLiteral("[%1]").arg(m_host) : m_host) + QLatin1Char(':') + QString::number(m_port);
}

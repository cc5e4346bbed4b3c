/*
 * Translates the chosen options into command-line arguments for the SMTP helper, then reads back
 * what it received from files in the scratch folder. start() makes the certificate first if TLS is
 * wanted, since the helper is given the paths of the certificate and key. messages() pairs each
 * JSON record with the .eml file of the same name, and waitForMessages() polls it until enough
 * have come.
 */
#include "SmtpTestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

SmtpTestServer::SmtpTestServer()
    : SmtpTestServer(Options {})
{
}

SmtpTestServer::SmtpTestServer(Options options)
    : m_options(std::move(options))
{
}

bool SmtpTestServer::start()
{
    QStringList args {QStringLiteral("--folder"), m_scratch.file(QStringLiteral("received"))};
    if (m_options.tls != Tls::None) {
        if (!m_certificate.create(m_scratch.file(QStringLiteral("tls")), m_options.extraNames)) {
            m_error = m_certificate.error();
            return false;
        }
        args << (m_options.tls == Tls::StartTls ? QStringLiteral("--starttls") : QStringLiteral("--smtps"))
             << m_certificate.certFile() << m_certificate.keyFile();
    }
    // Without a user no login is configured, and a password set alone has no effect.
    if (!m_options.user.isEmpty()) {
        args << QStringLiteral("--auth") << m_options.user + QLatin1Char(':') + m_options.password;
    }
    if (m_options.requireAuth) {
        args << QStringLiteral("--require-auth");
    }
    // Only the departure from the default is passed on, as pipelining is on unless switched off.
    if (!m_options.pipelining) {
        args << QStringLiteral("--no-pipelining");
    }
    if (!m_peer.start(QStringLiteral("smtp_server.py"), args)) {
        m_error = m_peer.error();
        return false;
    }
    return true;
}

QString SmtpTestServer::address() const
{
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(port());
    // Only implicit TLS shows in the address; a STARTTLS server is named like a plain one, because
    // its connection begins unencrypted.
    return m_options.tls == Tls::Implicit ? QStringLiteral("smtps://") + hostPort : hostPort;
}

QList<ReceivedMessage> SmtpTestServer::messages() const
{
    QList<ReceivedMessage> out;
    const QDir folder(m_scratch.file(QStringLiteral("received")));
    // Sorted by name, so the order of the result follows the record file names.
    const QStringList records = folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : records) {
        const QJsonObject record = QJsonDocument::fromJson(readAll(folder.filePath(name))).object();
        ReceivedMessage message;
        message.mailFrom = record.value(QStringLiteral("mail_from")).toString();
        for (const QJsonValue& rcpt : record.value(QStringLiteral("rcpt_tos")).toArray()) {
            message.rcptTos << rcpt.toString();
        }
        message.connection = record.value(QStringLiteral("connection")).toInt();
        message.tls = record.value(QStringLiteral("tls")).toBool();
        message.authUser = record.value(QStringLiteral("auth_user")).toString();
        // Dropping the five characters of ".json" leaves the shared base name: "a.json" leads to
        // "a.eml".
        message.raw = readAll(folder.filePath(name.chopped(5) + QStringLiteral(".eml")));
        out << message;
    }
    return out;
}

bool SmtpTestServer::waitForMessages(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Every pass reads all records again, with a 20 ms pause between passes; more messages than
    // count also satisfy the wait.
    while (messages().size() < count) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

int SmtpTestServer::connectionCount() const
{
    // One line stands for one connection, and a file that does not exist yet counts as 0.
    return static_cast<int>(readAll(m_scratch.file(QStringLiteral("received/connections"))).count('\n'));
}

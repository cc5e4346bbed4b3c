/*
 * Runs the openssl command once to write a key and a certificate into the folder, and judges
 * success by how the process ended. Both paths are set before the run, so they stay filled in
 * after a failure.
 */
#include "TestCertificate.h"

#include <QDir>
#include <QProcess>

bool TestCertificate::create(const QString& folder, const QStringList& extraNames)
{
    QDir().mkpath(folder);
    m_cert = folder + QStringLiteral("/cert.pem");
    m_key = folder + QStringLiteral("/key.pem");
    // Each entry carries openssl's type prefix, so the third is "IP:" followed by the address
    // "::1".
    QStringList names {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1"), QStringLiteral("IP:::1")};
    for (const QString& name : extraNames) {
        names << QStringLiteral("DNS:") + name;
    }
    QProcess openssl;
    // openssl reports errors on stderr; merging the channels lets readAll() below pick them up.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=Brevanto test server"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + names.join(QLatin1Char(',')), QStringLiteral("-keyout"), m_key,
                   QStringLiteral("-out"), m_cert});
    // waitForFinished is also false when openssl cannot be started or is still running after 30
    // seconds.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAll());
        return false;
    }
    return true;
}

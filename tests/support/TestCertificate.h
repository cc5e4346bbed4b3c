#pragma once

#include <QString>
#include <QStringList>

// A self-signed certificate made with openssl for one test run: cert.pem (also the certificate
// authority a client trusts) and key.pem in `folder`. Valid for "localhost", 127.0.0.1, ::1 and
// the extra DNS names given.
class TestCertificate
{
public:
    // False with the reason in `error` when openssl fails.
    bool create(const QString& folder, const QStringList& extraNames = {});

    QString certFile() const { return m_cert; }
    QString keyFile() const { return m_key; }
    QString error() const { return m_error; }

private:
    QString m_cert;
    QString m_key;
    QString m_error;
};

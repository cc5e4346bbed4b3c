/*
 * Turns a password into a text that can be stored and back again, using libsodium's authenticated
 * encryption. protect() asks SecretKeyStore for the current key, encrypts under a fresh random
 * nonce and writes the key's id into the result. unprotect() checks the form first, fetches the
 * key by that id and lets the authentication tag decide whether the value is intact. Failures come
 * back as an empty optional with a reason; only a failed libsodium start ends the process.
 */
#include "ProtectedValue.h"

#include "SecretKeyStore.h"

#include <sodium.h>

namespace ProtectedValue {

bool isProtected(const QString& value)
{
    return value.startsWith(QLatin1String(Marker));
}

std::optional<QString> protect(const QString& password, QString* error)
{
    // Calling this on every use is fine: sodium_init() returns 1, not an error, once the library
    // is already set up.
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
    const std::optional<SecretKeyStore::Key> key = SecretKeyStore::currentKey(error);
    if (!key) {
        return std::nullopt;
    }
    QByteArray plain = password.toUtf8();
    // Nonce, tag and ciphertext share one buffer: an 8-byte password takes 24 + 16 + 8 = 48 bytes,
    // which become 64 base64 characters.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key->bytes.constData()));
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
    return QLatin1String(Marker) + QString::fromLatin1(key->id) + QLatin1Char(':')
        + QString::fromLatin1(box.toBase64());
}

std::optional<QString> unprotect(const QString& value, QString* error)
{
    auto failed = [error](const QString& why) -> std::optional<QString> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    if (sodium_init() < 0) {
        qFatal("libsodium could not be initialised");
    }
    if (!isProtected(value)) {
        return failed(QStringLiteral("the value is not in protected form"));
    }
    // sizeof counts the terminating zero of Marker, hence the minus one: five characters are
    // skipped.
    const QString rest = value.mid(qsizetype(sizeof(Marker) - 1));
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        return failed(QStringLiteral("the protected value is damaged"));
    }
    const QByteArray id = rest.left(colon).toLatin1();
    // Only a well-formed id is ever named in a message: a plain password that happens to begin
    // with the marker must not end up in the error log.
    const bool wellFormedId = id.size() == 16 && QByteArray::fromHex(id).toHex() == id;
    const auto box
        = QByteArray::fromBase64Encoding(rest.mid(colon + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The box must be tested before its size is read. Exactly 40 bytes is accepted: that is an
    // empty password. Anything shorter would make the plain size below negative.
    if (!wellFormedId || !box
        || box.decoded.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)) {
        return failed(QStringLiteral("the protected value is damaged"));
    }
    const std::optional<QByteArray> key = SecretKeyStore::keyById(id);
    if (!key) {
        return failed(QStringLiteral("its key %1 is neither in this user's secret store nor in the key file %2")
                          .arg(QString::fromLatin1(id), SecretKeyStore::keyFilePath()));
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.decoded.constData());
    const qsizetype cipherSize = box.decoded.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    QByteArray plain(cipherSize - qsizetype(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    // The tag is verified before anything is decrypted, so an altered value or a wrong key ends
    // here and yields no text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(cipherSize), nonce,
                                   reinterpret_cast<const unsigned char*>(key->constData()))
        != 0) {
        return failed(QStringLiteral("it does not match its key %1 (altered, or made with another key)")
                          .arg(QString::fromLatin1(id)));
    }
    QString password = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
    return password;
}

} // namespace ProtectedValue

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The per-user keys under which stored passwords are encrypted. A key lives in the desktop's
// secret store (through QtKeychain); where no secret service answers, in a key file that only the
// user can read ($XDG_CONFIG_HOME/Brevanto/keys). Every key has an id that the protected values
// name, so a value is always decrypted with the key it was made with, wherever that key is kept.
// Safe to call from any thread.
namespace SecretKeyStore {

inline constexpr int KeyBytes = 32;

struct Key
{
    QByteArray id; // 16 lower-case hex digits
    QByteArray bytes; // KeyBytes of key material
};

// The key new values are protected with. Looked up in the secret store, or in the key file when no
// secret service answers; made there only when none exists. Nothing, with the reason, when the
// secret store refuses (a locked collection the user did not open) or the key file cannot be
// written.
std::optional<Key> currentKey(QString* error = nullptr);

// The key with this id: the secret store first, then the key file.
std::optional<QByteArray> keyById(const QByteArray& id);

// Where the key file is kept: the per-user config folder's Brevanto/keys.
QString keyFilePath();

// True when the secret store is not to be asked at all (BRV_SECRET_STORE=file): the key file then
// serves alone, as on a machine without a secret service.
bool secretServiceDisabled();

// What the secret store answered for one of our entries, for the tests and for diagnostics.
struct SecretServiceReply
{
    int error = 0; // QKeychain::Error: 0 none, 1 entry not found, 7 other error, ...
    QByteArray data;
    QString message;
};
SecretServiceReply readSecretServiceEntry(const QString& name);

// The service name our entries are filed under ("Brevanto"); tests use one of their own.
void setSecretServiceName(const QString& service);
QString secretServiceName();

// Drops the keys this process has already looked up (tests that change where keys are kept).
void forgetCachedKeys();

} // namespace SecretKeyStore

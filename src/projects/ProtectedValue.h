#pragma once

#include "base/Result.h"

#include <QString>

#include <optional>

// The protected form of a password as the project and settings files store it:
// "brv1:" <key id> ":" base64(nonce + secretbox of the UTF-8 password). The key id names the
// per-user key it was made with (see SecretKeyStore).
namespace ProtectedValue {

inline constexpr char Marker[] = "brv1:";

// The error number written when a protected value cannot be decrypted or made (the number Windows
// gives for data it cannot unprotect).
inline constexpr qint32 BadData = ErrorNumber::fromHResult(0x80090005u);

bool isProtected(const QString& value);

// Encrypts `password` under the current key; nothing, with the reason, when no key can be had.
std::optional<QString> protect(const QString& password, QString* error = nullptr);

// Decrypts a protected value; nothing, with the reason (never any part of the value), when its key
// is not found or the value was altered.
std::optional<QString> unprotect(const QString& value, QString* error = nullptr);

} // namespace ProtectedValue

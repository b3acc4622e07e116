#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The mail password is kept in the database as "ENC1:" + base64(nonce | ciphertext | tag),
// sealed with AES-256-GCM under a key that belongs to the user.

enum class TDamagedKey {
    Refuse, // throw: reading a password
    Replace, // make a new key: saving a password, which the old key could not open anyway
};

// The user's key: made once and kept in a file that only the user can read.
QByteArray LoadOrCreatePasswordKey(TDamagedKey ADamaged = TDamagedKey::Refuse);
QString PasswordKeyFilePath();

// Whether AStored is a protected value (rather than a plain one).
bool IsSealedPassword(const QString &AStored);
QString ProtectPassword(const QString &plain, const QByteArray &key);
// A value without the prefix is a plain value and comes back as it is; a protected value
// that this key cannot open gives no value.
std::optional<QString> UnprotectPassword(const QString &stored, const QByteArray &key);

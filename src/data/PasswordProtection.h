#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A secret is kept in the database as "ENC2:" + base64(nonce | ciphertext | tag), sealed with
// AES-256-GCM under a key that belongs to the user; the sealed text holds the secret with its
// mailbox (SecretEnvelope). Older versions sealed the bare secret the same way as "ENC1:".

enum class TDamagedKey {
    Refuse, // throw: reading a password
    Replace, // make a new key: saving a password, which the old key could not open anyway
};

// The user's key: made once and kept in a file that only the user can read.
QByteArray LoadOrCreatePasswordKey(TDamagedKey ADamaged = TDamagedKey::Refuse);
QString PasswordKeyFilePath();

// Whether AStored is a protected value, of either form (rather than a plain one).
bool IsSealedPassword(const QString &AStored);
QString ProtectPassword(const QString &plain, const QByteArray &key);
// A value without a prefix is a plain value and comes back as it is; a protected value
// that this key cannot open gives no value.
std::optional<QString> UnprotectPassword(const QString &stored, const QByteArray &key);

// The mark, beside the key file, that this user's secrets are kept with their mailboxes, so
// that a bare one found later is an old copy put back. Making it tells what failed in AError.
bool SecretsBound();
bool MarkSecretsBound(QString &AError);

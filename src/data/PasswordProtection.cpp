#include "PasswordProtection.h"

#include "UCmnFunc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
const QString Prefix = QStringLiteral("ENC1:");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw EAppError(QStringLiteral("no cipher context"));
    return ctx;
}

} // namespace

QString PasswordKeyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Pelloranti/password.key");
}

QByteArray LoadOrCreatePasswordKey()
{
    const QString path = PasswordKeyFilePath();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray key = file.readAll();
        if (key.size() == KeySize)
            return key;
        throw EAppError(QStringLiteral("%1: the password key is damaged").arg(path));
    }

    QByteArray key(KeySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), KeySize) != 1)
        throw EAppError(QStringLiteral("no random bytes for the password key"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::setPermissions(QFileInfo(path).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Created with owner-only rights before a byte of the key is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(key) != KeySize || !file.flush())
        throw EAppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return key;
}

QString ProtectPassword(const QString &plain, const QByteArray &key)
{
    if (plain.isEmpty())
        return {};
    if (key.size() != KeySize)
        throw EAppError(QStringLiteral("the password key has a wrong size"));
    const QByteArray input = plain.toUtf8();
    QByteArray out(NonceSize + input.size() + TagSize, Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    auto *cipher = nonce + NonceSize;
    if (RAND_bytes(nonce, NonceSize) != 1)
        throw EAppError(QStringLiteral("no random bytes for the password"));

    CipherContext ctx = newContext();
    int len = 0;
    int total = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), nonce)
            == 1
        && EVP_EncryptUpdate(ctx.get(), cipher, &len,
                             reinterpret_cast<const unsigned char *>(input.constData()),
                             int(input.size()))
            == 1
        && (total = len, EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) == 1)
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, cipher + input.size())
            == 1;
    if (!ok)
        throw EAppError(QStringLiteral("the password could not be protected"));
    return Prefix + QString::fromLatin1(out.toBase64());
}

std::optional<QString> UnprotectPassword(const QString &stored, const QByteArray &key)
{
    if (!stored.startsWith(Prefix))
        return stored;
    const QByteArray data = QByteArray::fromBase64(stored.mid(Prefix.size()).toLatin1(),
                                                   QByteArray::AbortOnBase64DecodingErrors);
    if (data.size() < NonceSize + TagSize || key.size() != KeySize)
        return std::nullopt;
    const auto *nonce = reinterpret_cast<const unsigned char *>(data.constData());
    const auto *cipher = nonce + NonceSize;
    const int cipherSize = int(data.size()) - NonceSize - TagSize;
    QByteArray tag = data.right(TagSize);
    QByteArray plain(cipherSize, Qt::Uninitialized);

    CipherContext ctx = newContext();
    int len = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), nonce)
            == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len,
                             cipher, cipherSize)
            == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + len,
                               &len)
            == 1;
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(plain);
}

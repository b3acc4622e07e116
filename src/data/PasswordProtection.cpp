#include "PasswordProtection.h"

#include "AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
const QString Prefix = QStringLiteral("ENC2:");
const QString BarePrefix = QStringLiteral("ENC1:"); // an older version's, with the same framing

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw EAppError(QStringLiteral("no cipher context"));
    return ctx;
}

[[noreturn]] void ThrowErrno(const QString &APath)
{
    throw EAppError(QStringLiteral("%1: %2").arg(APath, QString::fromLocal8Bit(strerror(errno))));
}

// Written under another name, synced and renamed into place, so that a power cut leaves either
// the old file or the whole new key, never an empty or half-written one. Owner-only rights
// from the first byte.
void WriteKeyFile(const QString &APath, const QByteArray &AKey)
{
    const QString folder = QFileInfo(APath).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray target = QFile::encodeName(APath);
    const QByteArray temporary = target + ".new";
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        ThrowErrno(APath);
    const bool written =
        ::write(fd, AKey.constData(), size_t(AKey.size())) == AKey.size() && ::fsync(fd) == 0;
    const int writeErrno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        if (!written)
            errno = writeErrno;
        const int failure = errno;
        ::unlink(temporary.constData());
        errno = failure;
        ThrowErrno(APath);
    }
    // The rename itself must reach the disk too.
    if (const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

QString PasswordKeyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Pelloranti/password.key");
}

QByteArray LoadOrCreatePasswordKey(TDamagedKey ADamaged)
{
    const QString path = PasswordKeyFilePath();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray key = file.readAll();
        if (key.size() == KeySize)
            return key;
        if (ADamaged == TDamagedKey::Refuse)
            throw EAppError(QStringLiteral("%1: the password key is damaged").arg(path));
    } else if (QFileInfo::exists(path)) {
        throw EAppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    }

    QByteArray key(KeySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), KeySize) != 1)
        throw EAppError(QStringLiteral("no random bytes for the password key"));
    WriteKeyFile(path, key);
    return key;
}

bool IsSealedPassword(const QString &AStored)
{
    return AStored.startsWith(Prefix) || AStored.startsWith(BarePrefix);
}

namespace {

QString BoundMarkPath()
{
    return QFileInfo(PasswordKeyFilePath()).absolutePath() + QStringLiteral("/secrets-bound");
}

} // namespace

bool SecretsBound()
{
    return QFileInfo::exists(BoundMarkPath());
}

bool MarkSecretsBound(QString &AError)
{
    if (SecretsBound())
        return true;
    const QString path = BoundMarkPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QFile mark(path);
    if (!mark.open(QIODevice::WriteOnly)) {
        AError = path + QStringLiteral(": ") + mark.errorString();
        return false;
    }
    return true;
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
    if (!IsSealedPassword(stored))
        return stored;
    // Both prefixes are five characters long.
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

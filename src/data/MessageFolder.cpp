#include "MessageFolder.h"

#include "AppError.h"
#include "UCmnFunc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <algorithm>

namespace {

// Longest folder name taken from a Message-ID as it is; the file systems in use take 255 bytes.
constexpr int MaxFolderNameBytes = 255;
// An "extension" longer than this is part of the name: it would leave no room for the name.
constexpr int MaxExtensionBytes = 32;

int utf8Size(const QString &AText)
{
    return int(AText.toUtf8().size());
}

// AStem cut at a whole character so that it takes at most AMaxBytes of UTF-8.
QString cutStem(const QString &AStem, int AMaxBytes)
{
    QString cut;
    int bytes = 0;
    for (qsizetype i = 0; i < AStem.size();) {
        const qsizetype width = AStem[i].isHighSurrogate() && i + 1 < AStem.size() ? 2 : 1;
        const QString character = AStem.mid(i, width);
        bytes += utf8Size(character);
        if (bytes > AMaxBytes)
            break;
        cut += character;
        i += width;
    }
    return cut;
}

int maxNameBytes(const QString &AFolder)
{
    const long limit = ::pathconf(QFile::encodeName(AFolder).constData(), _PC_NAME_MAX);
    return limit > 0 && limit < 4096 ? int(limit) : 255;
}

// "<name>" gives the folder "name" when that is an ordinary file name that no other
// Message-ID can give. Any other ID (brackets or unsafe characters inside, empty, dots only,
// too long) gets a folder named after a hash of the whole ID, with a ":" that no ordinary
// name holds, so two IDs never share a folder.
QString folderName(const QString &AMsgId)
{
    const QString inner = AMsgId.mid(1, AMsgId.size() - 2);
    const bool ordinary = AMsgId.size() > 2 && AMsgId.startsWith(QLatin1Char('<'))
        && AMsgId.endsWith(QLatin1Char('>')) && !inner.contains(QLatin1Char('<'))
        && !inner.contains(QLatin1Char('>')) && ReplaceUnsafeFileNameChars(inner, true) == inner
        && inner.toUtf8().size() <= MaxFolderNameBytes;
    if (ordinary)
        return inner;
    const QByteArray hash = QCryptographicHash::hash(AMsgId.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("id:") + QString::fromLatin1(hash.toHex());
}

} // namespace

TMessageFolder::TMessageFolder(const QString &ARoot, const QString &AMsgId)
    : FRoot(ARoot)
    , FPath(ARoot + folderName(AMsgId) + QLatin1Char('/'))
{
}

void TMessageFolder::Make() const
{
    // Pages of prescriptions go nowhere that another user could read, swap or point away.
    if (!FRoot.isEmpty())
        MakeOwnFolder(FRoot);
    MakeOwnFolder(FPath);
}

void TMessageFolder::Empty()
{
    // A new mail's folder is empty already and is not made a second time.
    if (!PageNames().isEmpty()) {
        ResetDirectory(FPath);
        MakeOwnFolder(FPath);
    }
    FUsed.clear();
    FNextNumber.clear();
}

void TMessageFolder::Remove()
{
    if (QFileInfo::exists(FPath))
        ResetDirectory(FPath);
    FUsed.clear();
    FNextNumber.clear();
}

bool TMessageFolder::Fill(const std::function<void(const QString &AFolder)> &AWrite) const
{
    // Beside the folder, on the same file system, made as this user's own (mode 0700).
    QTemporaryDir written(FRoot + QStringLiteral(".fill-XXXXXX"));
    if (!written.isValid())
        throw EAppError(FRoot + QStringLiteral(": ") + written.errorString());
    AWrite(written.path() + QLatin1Char('/'));
    // Takes the place of an empty folder; one that holds files stays as it is.
    const QByteArray target = QFile::encodeName(FPath.chopped(1));
    if (::rename(QFile::encodeName(written.path()).constData(), target.constData()) != 0) {
        const int error = errno;
        if (error == ENOTEMPTY || error == EEXIST)
            return false;
        throw EAppError(FPath + QStringLiteral(": ")
                        + QString::fromLocal8Bit(std::strerror(error)));
    }
    written.setAutoRemove(false);
    return true;
}

void TMessageFolder::WritePageFile(const QString &APath, const QByteArray &ABytes)
{
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw EAppError(APath + QStringLiteral(": ") + file.errorString());
    // A write cut short by a full disk says why only when it is tried again.
    for (qint64 at = 0; at < ABytes.size();) {
        const qint64 written = file.write(ABytes.constData() + at, ABytes.size() - at);
        if (written <= 0)
            throw EAppError(APath + QStringLiteral(": ") + file.errorString());
        at += written;
    }
}

QStringList TMessageFolder::PageNames() const
{
    // No QDir::System: on Linux that adds FIFOs and devices, and reading a FIFO never ends.
    QStringList names = QDir(FPath).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    std::sort(names.begin(), names.end());
    return names;
}

QStringList TMessageFolder::PageFiles() const
{
    QStringList files = PageNames();
    for (QString &name : files)
        name.prepend(FPath);
    return files;
}

QStringList TMessageFolder::PageFiles(const QStringList &AStoredNames) const
{
    QStringList unnamed = PageNames();
    QStringList files;
    for (const QString &stored : AStoredNames) {
        if (const QString name = SafePageName(stored); unnamed.removeOne(name))
            files << FPath + name;
    }
    for (const QString &name : std::as_const(unnamed))
        files << FPath + name;
    return files;
}

QString TMessageFolder::NextPageFile(const QString &AName)
{
    if (FMaxNameBytes == 0)
        FMaxNameBytes = maxNameBytes(FPath);
    const qsizetype dot = AName.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && utf8Size(AName.mid(dot)) <= MaxExtensionBytes;
    const QString stem = hasExtension ? AName.left(dot) : AName;
    const QString extension = hasExtension ? AName.mid(dot) : QString();
    // Numbering goes on where the last attachment of the same name stopped, so thousands of
    // them cost linear time, not a search from "_2" each.
    int &next = FNextNumber[AName];
    QString name;
    for (int n = qMax(next, 1); name.isEmpty() || FUsed.contains(name); ++n) {
        const QString suffix = n == 1 ? QString() : QLatin1Char('_') + QString::number(n);
        name = cutStem(stem, FMaxNameBytes - utf8Size(suffix + extension)) + suffix + extension;
        next = n + 1;
    }
    FUsed.insert(name);
    return FPath + name;
}

QString TMessageFolder::SafePageName(const QString &AStoredName)
{
    return ReplaceUnsafeFileNameChars(FileNameAfterLastSeparator(AStoredName), true);
}

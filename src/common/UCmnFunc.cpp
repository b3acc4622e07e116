#include "UCmnFunc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

QString ForeignFolderReason(const QString &APath)
{
    const QString path = QDir::toNativeSeparators(QDir::cleanPath(APath));
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(path);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    return {};
}

void MakeOwnFolder(const QString &APath)
{
    const QString path = QDir::cleanPath(APath);
    const QByteArray native = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw EAppError(
            QStringLiteral("Cannot create the folder %1: %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (const QString reason = ForeignFolderReason(path); !reason.isEmpty())
        throw EAppError(QStringLiteral("Refused to use ") + reason);
    if (::chmod(native.constData(), 0700) != 0) {
        throw EAppError(
            QStringLiteral("Cannot make the folder %1 private: %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
    }
}

void ResetDirectory(const QString &APath)
{
    if (APath.isEmpty())
        return;
    if (const QString reason = ForeignFolderReason(APath); !reason.isEmpty())
        throw EAppError(QStringLiteral("Refused to use ") + reason);
    QDir dir(APath);
    if (!dir.exists()) {
        MakeOwnFolder(APath);
        return;
    }

    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList folders;
    QStringList files;
    for (const QFileInfo &entry : entries) {
        // A link to a folder is removed as a link; what it points at is not ours to empty.
        if (entry.isDir() && !entry.isSymLink())
            folders << entry.absoluteFilePath();
        else
            files << entry.absoluteFilePath();
    }
    for (const QString &folder : std::as_const(folders))
        ResetDirectory(folder);
    for (const QString &file : std::as_const(files)) {
        QFile f(file);
        if (!f.remove())
            throw EAppError(
                QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), f.errorString()));
    }
    dir.rmdir(QDir::cleanPath(dir.absolutePath()));
}

QString FileNameAfterLastSeparator(const QString &AName)
{
    const qsizetype cut =
        std::max(AName.lastIndexOf(QLatin1Char('/')), AName.lastIndexOf(QLatin1Char('\\')));
    return AName.mid(cut + 1);
}

QString ReplaceUnsafeFileNameChars(QString AName, bool ADotsToo)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (QChar &c : AName) {
        if (forbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    if (ADotsToo && !AName.isEmpty() && AName.count(QLatin1Char('.')) == AName.size())
        AName.fill(QLatin1Char('_'));
    return AName;
}

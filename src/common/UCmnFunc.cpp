#include "UCmnFunc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>

#include <algorithm>

void ResetDirectory(const QString &APath)
{
    if (APath.isEmpty())
        return;
    QDir dir(APath);
    if (!dir.exists()) {
        QDir().mkpath(APath);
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

void InitResources()
{
    Q_INIT_RESOURCE(resources);
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int size : {32, 64, 256})
        icon.addFile(QStringLiteral(":/app/pelloranti-%1.png").arg(size), QSize(size, size));
    return icon;
}

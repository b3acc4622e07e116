#include "UCmnLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

QString &logFolderOverride()
{
    static QString path;
    return path;
}

void reportLogFailureOnce(const QString &fileName, const QString &reason)
{
    // The counter must keep running without a log; say so once, not on every line.
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    std::fprintf(stderr, "Pelloranti: cannot write the operation log %s: %s\n",
                 qPrintable(QDir::toNativeSeparators(fileName)), qPrintable(reason));
}

} // namespace

QString LogFolderPath()
{
    if (!logFolderOverride().isEmpty())
        return logFolderOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/log");
}

void SetLogFolderPath(const QString &path)
{
    logFolderOverride() = path;
}

void WriteLog(const QString &text)
{
    const QString folder = LogFolderPath();
    QDir().mkpath(folder);
    const QString fileName = folder + QStringLiteral("/Pelloranti_")
        + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
        + QLatin1Char(' ') + text + QStringLiteral("\r\n");

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        reportLogFailureOnce(fileName, file.errorString());
        return;
    }
    const QByteArray bytes = line.toUtf8();
    if (file.write(bytes) != bytes.size())
        reportLogFailureOnce(fileName, file.errorString());
}

void DeleteOldLogs()
{
    const QDir folder(LogFolderPath());
    if (!folder.exists())
        return;
    const QString cutoff = QDateTime::currentDateTime()
                               .addSecs(-2160LL * 60 * 60)
                               .toString(QStringLiteral("yyyyMMdd"));
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        QString remainder = name.mid(11);
        const qsizetype dot = remainder.indexOf(QStringLiteral(".log"));
        if (dot >= 0)
            remainder.remove(dot, 4);
        // Ordinal comparison: a remainder beginning with a letter sorts above any date.
        if (QString::compare(remainder, cutoff, Qt::CaseSensitive) < 0) {
            WriteLog(QStringLiteral("ログ削除:") + name);
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

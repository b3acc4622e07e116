#include "UCmnLog.h"

#include "UCmnFunc.h"
#include "WallClock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryFile>

#include <cstdio>

namespace {

QString &logFolderOverride()
{
    static QString path;
    return path;
}

struct TLogFailure
{
    QString reason; // empty while the log can be written
    std::function<void(const QString &)> listener;
};

TLogFailure &logFailure()
{
    static TLogFailure failure;
    return failure;
}

// The reception writes lines from a thread of its own.
QRecursiveMutex &logLock()
{
    static QRecursiveMutex lock;
    return lock;
}

void reportLogFailureOnce(const QString &fileName, const QString &reason)
{
    // The counter must keep running without a log; say so once, not on every line.
    TLogFailure &failure = logFailure();
    if (!failure.reason.isEmpty())
        return;
    failure.reason = QDir::toNativeSeparators(fileName) + QStringLiteral(": ") + reason;
    std::fprintf(stderr, "Pelloranti: cannot write the operation log %s\n",
                 qPrintable(failure.reason));
    if (failure.listener)
        failure.listener(failure.reason);
}

// The log names hospitals, attachments, the mail address and the user ID: the folder is this
// user's alone, which also hides files an earlier version left readable. Empty when it is
// usable, else why not.
QString makeLogFolder(const QString &folder)
{
    try {
        MakeOwnFolder(folder);
    } catch (const EAppError &e) {
        return e.message();
    }
    return {};
}

bool canWriteIn(const QString &folder)
{
    if (!makeLogFolder(folder).isEmpty())
        return false;
    QTemporaryFile probe(folder + QStringLiteral("/.probe-XXXXXX"));
    return probe.open();
}

// The installed layout, <prefix>/libexec/pelloranti/Pelloranti: a system folder that is
// never written to, even by root.
bool isInstalledProgramFolder(const QString &folder)
{
    const QDir dir(folder);
    QDir parent = dir;
    return dir.dirName() == QLatin1String("pelloranti") && parent.cdUp()
        && parent.dirName() == QLatin1String("libexec");
}

// Characters that would break a line, or turn the rest of it around on screen, so that text
// from a mail or a server could forge or hide log lines: C0 and C1 controls (CR, LF, NEL
// U+0085 among them), DEL, the Unicode line and paragraph separators and the bidirectional
// controls.
bool breaksTheLine(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c
        || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (breaksTheLine(c.unicode()))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

QString StateLogFolderPath()
{
    // The base directory rules ignore an unset, empty or relative value.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Pelloranti/log");
}

QString FirstWritableFolder(const QStringList &candidates)
{
    for (const QString &folder : candidates) {
        if (!folder.isEmpty() && canWriteIn(folder))
            return folder;
    }
    return QString();
}

void SetLogFailureListener(std::function<void(const QString &)> listener)
{
    const QMutexLocker locker(&logLock());
    TLogFailure &failure = logFailure();
    failure.listener = std::move(listener);
    if (failure.listener && !failure.reason.isEmpty())
        failure.listener(failure.reason);
}

QString LogFolderPath()
{
    if (!logFolderOverride().isEmpty())
        return logFolderOverride();
    // Chosen once, so one run's lines stay in one folder.
    static const QString chosen = [] {
        const QString programFolder = QCoreApplication::applicationDirPath();
        const QString beside = isInstalledProgramFolder(programFolder)
            ? QString()
            : programFolder + QStringLiteral("/log");
        const QString folder = FirstWritableFolder({beside, StateLogFolderPath()});
        // Nowhere to write: keep the state folder, where WriteLog fails and reports it.
        return folder.isEmpty() ? StateLogFolderPath() : folder;
    }();
    return chosen;
}

void SetLogFolderPath(const QString &path)
{
    const QMutexLocker locker(&logLock());
    logFolderOverride() = path;
    logFailure().reason.clear(); // a new folder may fail again, and is reported again
}

void WriteLog(const QString &text)
{
    const QMutexLocker locker(&logLock());
    const QString folder = LogFolderPath();
    const QString fileName = folder + QStringLiteral("/Pelloranti_")
        + WallClockToday().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
    const QString line = WallClockNow().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
        + QLatin1Char(' ') + oneLine(text) + QStringLiteral("\r\n");

    if (const QString reason = makeLogFolder(folder); !reason.isEmpty()) {
        reportLogFailureOnce(fileName, reason);
        return;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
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
    // Ninety calendar days: hours would shift the date by one across a daylight saving change.
    const QString cutoff = WallClockToday().addDays(-90).toString(QStringLiteral("yyyyMMdd"));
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

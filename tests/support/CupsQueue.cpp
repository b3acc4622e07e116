#include "CupsQueue.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPrinterInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>

namespace {

const QString JobRoot = QStringLiteral(PELLORANTI_CUPS_PEER_DIR "/jobs");

int jobNumber(const QString &fileName)
{
    return fileName.mid(4, fileName.size() - 8).toInt(); // "job-<id>.pdf"
}

} // namespace

TCupsQueue::TCupsQueue(const QString &name)
    : FName(name)
{
}

QString TCupsQueue::unavailableReason() const
{
    if (QPrinterInfo::printerInfo(FName).isNull())
        return QStringLiteral("no printer named %1 at %2 (ctest starts it with peer_cups_start)")
            .arg(FName, qEnvironmentVariable("CUPS_SERVER"));
    if (!QDir(jobFolder()).exists())
        return QStringLiteral("no job folder %1").arg(jobFolder());
    return {};
}

QString TCupsQueue::jobFolder() const
{
    return JobRoot + QLatin1Char('/') + FName;
}

void TCupsQueue::clearJobs() const
{
    waitIdle();
    QDir dir(jobFolder());
    for (const QString &file : dir.entryList(QDir::Files))
        dir.remove(file);
}

bool TCupsQueue::waitIdle(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QProcess lpstat;
        lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-o"), FName});
        if (lpstat.waitForFinished(10000) && lpstat.exitCode() == 0
            && lpstat.readAllStandardOutput().trimmed().isEmpty()) {
            // The backend renames the file into place as its last step.
            if (QDir(jobFolder()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty())
                return true;
        }
        QThread::msleep(100);
    }
    return false;
}

QStringList TCupsQueue::jobFiles() const
{
    QStringList files = QDir(jobFolder()).entryList({QStringLiteral("job-*.pdf")}, QDir::Files);
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return jobNumber(a) < jobNumber(b); });
    for (QString &file : files)
        file = jobFolder() + QLatin1Char('/') + file;
    return files;
}

#pragma once

#include <QByteArray>
#include <QFile>

#include <functional>

// The most this process held resident while AWork ran, above what it held before, in MB: the
// kernel's peak mark is reset first.
inline double PeakResidentGrowthMb(const std::function<void()> &AWork)
{
    const auto status = [](const char *AKey) {
        QFile file(QStringLiteral("/proc/self/status"));
        if (!file.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith(AKey))
                return line.mid(qstrlen(AKey)).trimmed().split(' ').first().toLongLong();
        return qint64(-1);
    };
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly))
        reset.write("5");
    reset.close();
    const qint64 before = status("VmRSS:");
    AWork();
    return double(status("VmHWM:") - before) / 1024.0;
}

#include "PageFiles.h"

#include <QDir>

#include <algorithm>

QStringList PageFileNames(const QString &AFolder)
{
    // No QDir::System: on Linux that adds FIFOs and devices, and reading a FIFO never ends.
    QStringList names = QDir(AFolder).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    std::sort(names.begin(), names.end());
    return names;
}

QString SafePageFileName(const QString &AStoredName)
{
    QString name = AStoredName;
    const qsizetype lastSeparator =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (lastSeparator >= 0)
        name = name.mid(lastSeparator + 1);
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (QChar &c : name) {
        if (forbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    if (!name.isEmpty() && name.count(QLatin1Char('.')) == name.size())
        name.fill(QLatin1Char('_'));
    return name;
}

#include "PageFiles.h"

#include "UCmnFunc.h"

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
    return ReplaceUnsafeFileNameChars(FileNameAfterLastSeparator(AStoredName), true);
}

#pragma once

#include <QString>
#include <QStringList>

// Names of the page files lying directly in AFolder (regular files, hidden ones included,
// no subfolders), in UTF-16 code-unit order of their names, so page numbers do not depend on
// the file system's listing order. Empty when the folder does not exist.
QStringList PageFileNames(const QString &AFolder);

// A stored page file name made safe to write inside its folder, the way attachment names are
// cleaned: only the part after the last "/" or "\", the characters \ / : * ? " < > | and
// control characters replaced by "_", and a name of dots only turned into underscores.
QString SafePageFileName(const QString &AStoredName);

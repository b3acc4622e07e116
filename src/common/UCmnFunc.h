#pragma once

#include "AppError.h"

#include <QString>

// Empties and removes a folder that exists; creates (with its parents, as MakeOwnFolder) a
// folder that does not. Throws EAppError for the first file that cannot be deleted, and
// without touching anything for a path that is not this user's own folder.
void ResetDirectory(const QString &APath);

// Makes APath this user's own folder: creates it when absent (missing parents as usual, the
// folder itself with mode 0700) and takes access away from others. A symbolic link, or a
// folder of another user (whoever may have made it first), is refused: EAppError says why,
// and nothing in it is touched.
void MakeOwnFolder(const QString &APath);
// Why APath, when it exists, is not this user's own folder (a symbolic link, not a folder,
// another owner); empty when it is, or when nothing is there.
QString ForeignFolderReason(const QString &APath);

// The part of a file name after its last "/" or "\".
QString FileNameAfterLastSeparator(const QString &AName);
// The name with each of \ / : * ? " < > | and every control character replaced by "_", so it
// can only name an entry directly inside a folder; a name made only of dots ("." and "..")
// becomes underscores when ADotsToo.
QString ReplaceUnsafeFileNameChars(QString AName, bool ADotsToo);

#pragma once

#include <QString>

// The file name an attachment is saved under, from its decoded name: the part after the
// last "/" or "\", with each of \ / : * ? " < > | replaced by "_". When nothing usable is
// left (empty, or only dots and blanks, which could name the folder or its parent), the
// name is generated: "page" + APartNumber + an extension for AMediaType.
QString AttachmentFileName(const QString &ADecodedName, int APartNumber, const QString &AMediaType);

#pragma once

#include <QByteArray>
#include <QString>

// What a stored attachment holds, told from its first bytes: the file name's extension and
// the media type the sender declared are not trusted (a text named "scan.jpg" is no page).
enum class TPageFormat { NotAPage, Jpeg, Png, Gif, Bmp, Tiff, Pdf };

TPageFormat PageFormatOfFile(const QString &AFileName);
TPageFormat PageFormatOfBytes(const QByteArray &AHead);

// The Qt image format name of a picture format ("jpeg", "png", ...); empty for PDF and for a
// file that is no page.
QByteArray QtImageFormat(TPageFormat AFormat);

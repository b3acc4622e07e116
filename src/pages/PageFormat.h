#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// What a stored attachment holds, told from its first bytes: the file name's extension and
// the media type the sender declared are not trusted (a text named "scan.jpg" is no page).
enum class TPageFormat { NotAPage, Jpeg, Png, Gif, Bmp, Tiff, Pdf };

TPageFormat PageFormatOfFile(const QString &AFileName);
// From the start of ADevice, which is left at its start.
TPageFormat PageFormatOfDevice(QIODevice &ADevice);
TPageFormat PageFormatOfBytes(const QByteArray &AHead);

// The Qt image format name of a picture format ("jpeg", "png", ...); empty for PDF and for a
// file that is no page.
QByteArray QtImageFormat(TPageFormat AFormat);

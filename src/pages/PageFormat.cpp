#include "PageFormat.h"

#include <QFile>

namespace {

// PDF readers accept the header anywhere in the first kilobyte.
constexpr qsizetype HeadBytes = 1024;

} // namespace

TPageFormat PageFormatOfBytes(const QByteArray &AHead)
{
    if (AHead.startsWith("\xFF\xD8\xFF"))
        return TPageFormat::Jpeg;
    if (AHead.startsWith("\x89PNG\r\n\x1A\n"))
        return TPageFormat::Png;
    if (AHead.startsWith("GIF87a") || AHead.startsWith("GIF89a"))
        return TPageFormat::Gif;
    if (AHead.startsWith(QByteArrayLiteral("II*\0"))
        || AHead.startsWith(QByteArrayLiteral("MM\0*")))
        return TPageFormat::Tiff;
    // "BM", then the file size and two reserved words; the header size is 12 or more.
    if (AHead.startsWith("BM") && AHead.size() >= 18)
        return TPageFormat::Bmp;
    if (AHead.left(HeadBytes).contains("%PDF-"))
        return TPageFormat::Pdf;
    return TPageFormat::NotAPage;
}

TPageFormat PageFormatOfFile(const QString &AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return TPageFormat::NotAPage;
    return PageFormatOfDevice(file);
}

TPageFormat PageFormatOfDevice(QIODevice &ADevice)
{
    if (!ADevice.seek(0))
        return TPageFormat::NotAPage;
    const QByteArray head = ADevice.read(HeadBytes);
    ADevice.seek(0);
    return PageFormatOfBytes(head);
}

QByteArray QtImageFormat(TPageFormat AFormat)
{
    switch (AFormat) {
    case TPageFormat::Jpeg:
        return QByteArrayLiteral("jpeg");
    case TPageFormat::Png:
        return QByteArrayLiteral("png");
    case TPageFormat::Gif:
        return QByteArrayLiteral("gif");
    case TPageFormat::Bmp:
        return QByteArrayLiteral("bmp");
    case TPageFormat::Tiff:
        return QByteArrayLiteral("tiff");
    case TPageFormat::Pdf:
    case TPageFormat::NotAPage:
        break;
    }
    return {};
}

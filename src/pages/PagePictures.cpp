/*
 * Measures and decodes picture files through a QImageReader bound to the format the caller names.
 * Both functions build a fresh reader with the same helper, which rewinds the device first, so
 * they can be called in any order on one open file. Nothing is kept between calls except the
 * device's position.
 */
#include "PagePictures.h"

#include <QIODevice>
#include <QImageReader>

#include <algorithm>
#include <memory>

namespace {

std::unique_ptr<QImageReader> pictureReader(QIODevice *AFile, TPageFormat AFormat)
{
    AFile->seek(0);
    auto reader = std::make_unique<QImageReader>(AFile, QtImageFormat(AFormat));
    reader->setAutoDetectImageFormat(false);
    return reader;
}

} // namespace

QList<QSize> PictureSizes(QIODevice *AFile, TPageFormat AFormat, int AMaxImages, QString &AError)
{
    const auto reader = pictureReader(AFile, AFormat);
    if (!reader->canRead()) {
        AError = reader->errorString();
        return {};
    }
    // imageCount() may be 0 when the handler cannot tell; the clamp still tries one image. With
    // AMaxImages 500, 0 gives 1 and 700 gives 500.
    const int count =
        AFormat == TPageFormat::Tiff ? std::clamp(reader->imageCount(), 1, AMaxImages) : 1;
    QList<QSize> sizes;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader->jumpToImage(i))
            break;
        const QSize size = reader->size();
        if (!size.isValid()) {
            AError = QStringLiteral("image %1 does not tell its size").arg(i + 1);
            return {};
        }
        sizes << size;
    }
    return sizes;
}

QImage DecodePicture(QIODevice *AFile, TPageFormat AFormat, int AIndex, const QSize &AScaledSize,
                     QString &AError)
{
    const auto reader = pictureReader(AFile, AFormat);
    if (AIndex > 0 && !reader->jumpToImage(AIndex)) {
        AError = QStringLiteral("image %1 cannot be found").arg(AIndex + 1);
        return {};
    }
    const QSize full = reader->size();
    // Scaling only shrinks: 500x3000 asked of a 1000x2000 picture becomes 500x2000.
    if (!AScaledSize.isEmpty() && full.isValid()
        && (AScaledSize.width() < full.width() || AScaledSize.height() < full.height()))
        reader->setScaledSize(AScaledSize.boundedTo(full));
    QImage image = reader->read();
    if (image.isNull())
        AError = reader->errorString();
    return image;
}

#pragma once

#include "PageFormat.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

class QIODevice;

// Page pictures read with the image handler of their own format only, so that no other image
// plugin that happens to be installed ever parses a sender's bytes.

// Each reads the picture file open in AFile from its start.

// The declared size of each image of a picture file without decoding it: each directory of a
// TIFF (at most AMaxImages), the first image of any other format. Empty with AError set when
// the file cannot be read.
QList<QSize> PictureSizes(QIODevice *AFile, TPageFormat AFormat, int AMaxImages, QString &AError);

// Decodes image AIndex of a picture file at AScaledSize (its own size when empty or larger).
// A null image with AError set when it cannot be decoded.
QImage DecodePicture(QIODevice *AFile, TPageFormat AFormat, int AIndex, const QSize &AScaledSize,
                     QString &AError);

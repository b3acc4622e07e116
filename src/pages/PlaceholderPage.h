#pragma once

#include "PageFileInfo.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

class QPainter;

// The page shown and printed in place of one that cannot be: white, framed, with a headline and
// the attachment's file name, in the proportions of an A4 sheet.
QSizeF PlaceholderPageSize();
QImage PlaceholderPicture(const QSize &ASize, const QString &AHeadline, const QString &AFileName);
// The same drawn straight onto APainter within ARect (a printed page, without a picture of its
// size in memory).
void PaintPlaceholder(QPainter &APainter, const QRect &ARect, const QString &AHeadline,
                      const QString &AFileName);

// The placeholder of page APage of AFile: "表示できないページ", or "ページではない添付ファイル"
// for a file that is no page, above the file's name.
QImage PlaceholderOf(const TPageFileInfo &AFile, int APage, const QSize &ASize);
void PaintPlaceholderOf(QPainter &APainter, const QRect &ARect, const TPageFileInfo &AFile,
                        int APage);

#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

// The page shown and printed in place of one that cannot be: white, framed, with a headline and
// the attachment's file name, in the proportions of an A4 sheet.
QSizeF PlaceholderPageSize();
QImage PlaceholderPicture(const QSize &ASize, const QString &AHeadline, const QString &AFileName);

#pragma once

#include <QtGlobal>

// Bounds on what a page file may cost, whoever sent it.
namespace PageLimits {

// A picture declaring more pixels than this is not decoded: it shows and prints as the
// placeholder page. An A4 page scanned at 600 dpi has about 35 million pixels.
inline constexpr qint64 MaxPicturePixels = 64LL * 1024 * 1024;
// Qt's limit for one decoded image, in MB: the largest allowed picture at 4 bytes per pixel
// fits under it (a 600 dpi colour A4 scan takes about 140 MB).
inline constexpr int ImageAllocationLimitMb = 256;
// Pages of one file (TIFF directories, PDF pages) that are shown and printed; later ones are
// left out with a log line.
inline constexpr int MaxPagesPerFile = 500;
// A PDF page whose drawing takes longer is given up and shows as the placeholder page.
inline constexpr int PdfRenderTimeLimitMs = 5000;
// Printing renders at the printer's resolution, but never finer than this.
inline constexpr int MaxPrintDpi = 600;

} // namespace PageLimits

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

// The page drawing process (TPageHelper), where every page file is parsed and drawn.
// Its address space: a page of MaxPicturePixels drawn twice over (the renderer's bitmap and its
// copy) besides the libraries. A page that needs more ends the process and shows the
// placeholder.
inline constexpr int HelperAddressSpaceMb = 1024;
// The program's wall-clock limit for one answer; then it stops the process. Longer than
// PdfRenderTimeLimitMs, which the process keeps itself where the renderer lets it.
inline constexpr int HelperDeadlineMs = 10000;
// Processor time of one request, and of one process over its life (it ends itself after half
// of that, and the program starts another).
inline constexpr int HelperCpuSecondsPerRequest = 20;
inline constexpr int HelperCpuSecondsPerProcess = 600;

} // namespace PageLimits

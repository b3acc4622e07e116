#include "UCmnFunc.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include "PageFile.h"
#include "PageLimits.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// A queue that rejects jobs still lets QPainter::end() succeed and the page is lost without a
// word, so the queue is asked before anything is sent.
bool acceptsJobs(const QString &printerName)
{
    const std::unique_ptr<cups_dest_t, void (*)(cups_dest_t *)> dest(
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerName.toLocal8Bit().constData(), nullptr),
        [](cups_dest_t *d) { cupsFreeDests(1, d); });
    if (!dest)
        return false;
    const char *accepting =
        cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    return accepting == nullptr || qstrcmp(accepting, "false") != 0;
}

// One page as one job, stretched over the whole page in both directions (proportions are not
// kept). The page is drawn at the printer's resolution for the paper, but not finer than
// PageLimits::MaxPrintDpi, before the job is begun.
void printPage(const QPrinterInfo &APrinter, TPageFile &AFile, int APage)
{
    QPrinter printer(APrinter, QPrinter::HighResolution);
    printer.setColorMode(QPrinter::Color); // a raw queue prints grey otherwise
    printer.setFullPage(true);
    const QString name = QFileInfo(AFile.FileName()).fileName();
    printer.setDocName(
        AFile.PageCount() > 1
            ? QStringLiteral("%1 (%2/%3)").arg(name).arg(APage + 1).arg(AFile.PageCount())
            : name);
    const int resolution = printer.resolution();
    const QRect page = printer.pageLayout().fullRectPixels(resolution);
    const double scale = std::min(1.0, double(PageLimits::MaxPrintDpi) / resolution);
    const QImage image = AFile.Render(
        APage, QSize(int(std::ceil(page.width() * scale)), int(std::ceil(page.height() * scale))));
    if (AFile.State(APage) == TPageState::Unreadable)
        throw EAppError(AFile.FileName()
                        + QStringLiteral(": page %1 cannot be printed").arg(APage + 1));
    if (!acceptsJobs(APrinter.printerName()))
        throw EAppError(APrinter.printerName() + QStringLiteral(" is not accepting jobs"));

    QPainter painter;
    if (!painter.begin(&printer))
        throw EAppError(QStringLiteral("cannot start a print job on ") + APrinter.printerName());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(1.0);
    painter.drawImage(QRectF(0, 0, page.width(), page.height()), image,
                      QRectF(0, 0, image.width(), image.height()));
    if (!painter.end())
        throw EAppError(QStringLiteral("the print job on ") + APrinter.printerName()
                        + QStringLiteral(" failed"));
}

} // namespace

bool TDmRecipe::PrintImage(const QString &AFileName)
{
    try {
        WriteLog(QStringLiteral("【処方箋印刷】:") + AFileName);
        WriteLog(QStringLiteral("出力先:") + AppConfig.OutputPrinterName);

        // Qt prints on the default printer when given a name no queue has: look it up first.
        QPrinterInfo chosen;
        for (const QPrinterInfo &info : QPrinterInfo::availablePrinters()) {
            if (info.printerName() == AppConfig.OutputPrinterName) {
                chosen = info;
                break;
            }
        }
        if (chosen.isNull())
            throw EAppError(QStringLiteral("no installed printer is named \"")
                            + AppConfig.OutputPrinterName + QLatin1Char('"'));
        WriteLog(QStringLiteral("プリンター:") + chosen.printerName());

        // Every page of the file is a job of its own, in the file's page order. A file that is
        // no page (a text, a signature) prints nothing; TPageFile has logged it. A placeholder
        // printed for a page that cannot be shown does not count as that page printed.
        TPageFile file(AFileName);
        // A page printed of a prescription that a power cut could still undo would be printed
        // again when its mail is taken anew.
        if (!SyncToDisk())
            throw EAppError(QStringLiteral("not printed: the prescription is not safely stored"));
        bool printed = true;
        for (int page = 0; page < file.PageCount(); ++page) {
            if (file.State(page) == TPageState::NotAPage)
                continue;
            try {
                printPage(chosen, file, page);
                printed = printed && !file.IsPlaceholder(page);
            } catch (const std::exception &e) {
                WriteLog(QStringLiteral("TDmRecipe.PrintImage:") + QString::fromUtf8(e.what()));
                printed = false;
            }
        }
        return printed;
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TDmRecipe.PrintImage:") + QString::fromUtf8(e.what()));
        return false;
    }
}

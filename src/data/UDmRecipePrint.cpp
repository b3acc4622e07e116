#include "UCmnFunc.h"
#include "UCmnLog.h"
#include "UDmRecipe.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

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

        QPrinter printer(chosen, QPrinter::HighResolution);
        printer.setColorMode(QPrinter::Color); // a raw queue prints grey otherwise
        printer.setFullPage(true);
        printer.setDocName(QFileInfo(AFileName).fileName());

        QImageReader reader(AFileName);
        const QImage image = reader.read();
        if (image.isNull())
            throw EAppError(AFileName + QStringLiteral(": ") + reader.errorString());
        if (!acceptsJobs(chosen.printerName()))
            throw EAppError(chosen.printerName() + QStringLiteral(" is not accepting jobs"));

        // A page printed of a prescription that a power cut could still undo would be printed
        // again when its mail is taken anew.
        if (!SyncToDisk())
            throw EAppError(QStringLiteral("not printed: the prescription is not safely stored"));
        QPainter painter;
        if (!painter.begin(&printer))
            throw EAppError(QStringLiteral("cannot start a print job on ") + chosen.printerName());
        // Stretched over the whole page in both directions; proportions are not kept.
        const QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(1.0);
        painter.drawImage(QRectF(0, 0, page.width(), page.height()), image,
                          QRectF(0, 0, image.width(), image.height()));
        if (!painter.end())
            throw EAppError(QStringLiteral("the print job on ") + chosen.printerName()
                            + QStringLiteral(" failed"));
        return true;
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TDmRecipe.PrintImage:") + QString::fromUtf8(e.what()));
        return false;
    }
}

#include "PrintImage.h"

#include "AppError.h"
#include "Trace.h"
#include "UCmnLog.h"

#include "PageHelper.h"
#include "PageLimits.h"
#include "PlaceholderPage.h"

#include <QElapsedTimer>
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

// Rows of a drawn page handed from the page drawing process to the printer at a time: a few MB
// even at 600 dpi, so that the program never holds a whole printed page.
constexpr int PrintBandRows = 256;

// One page as one job, stretched over the whole page in both directions (proportions are not
// kept). The page is drawn at the printer's resolution for the paper, but not finer than
// PageLimits::MaxPrintDpi, by the page drawing process; a page it cannot draw prints as its
// placeholder. True when the page itself was printed.
bool printPage(const QPrinterInfo &APrinter, TPageHelper &AHelper, TPageFileInfo &AFile, int APage)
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
    if (!acceptsJobs(APrinter.printerName()))
        throw EAppError(APrinter.printerName() + QStringLiteral(" is not accepting jobs"));

    QPainter painter;
    const auto begin = [&] {
        if (painter.isActive())
            return;
        if (!painter.begin(&printer))
            throw EAppError(QStringLiteral("cannot start a print job on ")
                            + APrinter.printerName());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(1.0);
    };
    // The job begins with the first rows, once the page is known to draw.
    const TPageHelper::TOutcome outcome = AHelper.DrawInBands(
        AFile, APage,
        QSize(int(std::ceil(page.width() * scale)), int(std::ceil(page.height() * scale))),
        PrintBandRows, [&](const QImage &ABand, int ATop, const QSize &APicture) {
            begin();
            const double rowHeight = double(page.height()) / APicture.height();
            painter.drawImage(QRectF(0, ATop * rowHeight, page.width(), ABand.height() * rowHeight),
                              ABand, QRectF(0, 0, ABand.width(), ABand.height()));
        });
    if (outcome != TPageHelper::TOutcome::Drawn) {
        begin();
        // Over anything a drawing that broke off left.
        PaintPlaceholderOf(painter, page, AFile, APage);
    }
    if (!painter.end())
        throw EAppError(QStringLiteral("the print job on ") + APrinter.printerName()
                        + QStringLiteral(" failed"));
    return outcome == TPageHelper::TOutcome::Drawn;
}

} // namespace

TPrinted PrintImage(TDmRecipe &AStore, const QString &AFileName, const QString &APrinterName)
{
    try {
        WriteLog(QStringLiteral("【処方箋印刷】:") + AFileName);
        WriteLog(QStringLiteral("出力先:") + APrinterName);

        // Qt prints on the default printer when given a name no queue has: look it up first.
        QPrinterInfo chosen;
        for (const QPrinterInfo &info : QPrinterInfo::availablePrinters()) {
            if (info.printerName() == APrinterName) {
                chosen = info;
                break;
            }
        }
        if (chosen.isNull())
            throw EAppError(QStringLiteral("no installed printer is named \"") + APrinterName
                            + QLatin1Char('"'));
        WriteLog(QStringLiteral("プリンター:") + chosen.printerName());

        // Every page of the file is a job of its own, in the file's page order. A file that is
        // no page (a text, a signature) prints nothing; its description has logged it. A page
        // that cannot be shown prints as the placeholder, which does not count as that page
        // printed.
        const TPageHelperLease helper;
        TPageFileInfo file = helper->Describe(AFileName);
        // A page printed of a prescription that a power cut could still undo would be printed
        // again when its mail is taken anew.
        if (!AStore.SyncToDisk())
            throw EAppError(QStringLiteral("not printed: the prescription is not safely stored"));
        TPrinted printed = TPrinted::NoPage;
        for (int page = 0; page < file.PageCount(); ++page) {
            if (file.State(page) == TPageState::NotAPage)
                continue;
            bool accepted = false;
            QElapsedTimer took;
            took.start();
            try {
                accepted = printPage(chosen, *helper, file, page);
            } catch (const std::exception &e) {
                WriteLog(QStringLiteral("TDmRecipe.PrintImage:") + QString::fromUtf8(e.what()));
            }
            qCDebug(lcPrinting).noquote()
                << "page" << page + 1 << "of" << AFileName << "to" << chosen.printerName()
                << (accepted ? "accepted" : "not accepted") << "in" << took.elapsed() << "ms";
            if (!accepted)
                printed = TPrinted::Failed;
            else if (printed == TPrinted::NoPage)
                printed = TPrinted::Printed;
        }
        return printed;
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TDmRecipe.PrintImage:") + QString::fromUtf8(e.what()));
        return TPrinted::Failed;
    }
}

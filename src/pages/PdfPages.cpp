/*
 * Opens a PDF through Poppler once, in the constructor, and then measures and draws single pages
 * from it on demand. A document that fails a check there is dropped, so PageSize and Render test
 * only for a null FDocument and answer with an empty result. Render ties each drawing to a
 * deadline of its own, which Poppler reaches through a callback.
 */
#include "PdfPages.h"

#include <QDeadlineTimer>
#include <QIODevice>
#include <QVariant>

#include <poppler-qt6.h>

namespace {

struct TRenderDeadline
{
    // Runs from the moment Render builds it, so every page gets the full limit.
    QDeadlineTimer Timer;
    bool Passed = false;
};

// Poppler asks this between drawing operations.
bool deadlinePassed(const QVariant &APayload)
{
    auto *deadline = static_cast<TRenderDeadline *>(APayload.value<void *>());
    // Once true, Passed stays true. Render reads it afterwards to tell a drawing that was given up
    // from one that failed.
    deadline->Passed = deadline->Passed || deadline->Timer.hasExpired();
    return deadline->Passed;
}

} // namespace

// A failed seek leaves FDocument null and is reported like a damaged document.
TPdfPages::TPdfPages(QIODevice *AFile, int ARenderTimeLimitMs)
    : FDocument(AFile->seek(0) ? Poppler::Document::load(AFile) : nullptr)
    , FRenderTimeLimitMs(ARenderTimeLimitMs)
{
    if (!FDocument)
        FError = QStringLiteral("the PDF document cannot be read");
    else if (FDocument->isLocked())
        FError = QStringLiteral("the PDF document is locked by a password");
    else if (FDocument->numPages() <= 0)
        FError = QStringLiteral("the PDF document has no pages");
    if (!FError.isEmpty()) {
        FDocument.reset();
        return;
    }
    FPageCount = FDocument->numPages();
    FDocument->setRenderHint(Poppler::Document::Antialiasing);
    FDocument->setRenderHint(Poppler::Document::TextAntialiasing);
}

TPdfPages::~TPdfPages() = default;

QSizeF TPdfPages::PageSize(int APage) const
{
    const std::unique_ptr<Poppler::Page> page(FDocument ? FDocument->page(APage) : nullptr);
    return page ? page->pageSizeF() : QSizeF();
}

QImage TPdfPages::Render(int APage, const QSize &ASize, QString &AError) const
{
    const std::unique_ptr<Poppler::Page> page(FDocument ? FDocument->page(APage) : nullptr);
    const QSizeF points = page ? page->pageSizeF() : QSizeF();
    if (points.isEmpty() || ASize.isEmpty()) {
        AError = QStringLiteral("page %1 has no size").arg(APage + 1);
        return {};
    }
    TRenderDeadline deadline{QDeadlineTimer(FRenderTimeLimitMs)};
    // The resolutions are chosen per axis so that the whole page fills ASize: 595 points across
    // 1190 pixels gives 72 * 1190 / 595 = 144 dpi. The deadline is passed by address, which holds
    // because it outlives this call.
    QImage image = page->renderToImage(
        72.0 * ASize.width() / points.width(), 72.0 * ASize.height() / points.height(), 0, 0,
        ASize.width(), ASize.height(), Poppler::Page::Rotate0, nullptr, nullptr, deadlinePassed,
        QVariant::fromValue(static_cast<void *>(&deadline)));
    // Tested before the image, since a drawing that was broken off may still return a partly
    // painted one.
    if (deadline.Passed) {
        AError = QStringLiteral("page %1 took longer than %2 ms to draw")
                     .arg(APage + 1)
                     .arg(FRenderTimeLimitMs);
        return {};
    }
    if (image.isNull())
        AError = QStringLiteral("page %1 cannot be drawn").arg(APage + 1);
    return image;
}

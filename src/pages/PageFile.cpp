#include "PageFile.h"

#include "PageLimits.h"
#include "PagePictures.h"
#include "PdfPages.h"
#include "PlaceholderPage.h"
#include "UCmnLog.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

const QString Unreadable = QStringLiteral("表示できないページ");
const QString NoPage = QStringLiteral("ページではない添付ファイル");

qint64 pixelsOf(const QSizeF &ASize)
{
    return qint64(std::ceil(ASize.width())) * qint64(std::ceil(ASize.height()));
}

// AWanted shrunk, keeping its proportions, to at most PageLimits::MaxPicturePixels.
QSize withinPixelLimit(const QSize &AWanted)
{
    const qint64 pixels = pixelsOf(AWanted);
    if (pixels <= PageLimits::MaxPicturePixels)
        return AWanted;
    const double scale = std::sqrt(double(PageLimits::MaxPicturePixels) / double(pixels));
    return {std::max(1, int(AWanted.width() * scale)), std::max(1, int(AWanted.height() * scale))};
}

} // namespace

TPageFile::TPageFile(const QString &AFileName, int APdfRenderTimeLimitMs)
    : FFileName(AFileName)
{
    const QFileInfo info(AFileName);
    FBytes = info.size();
    FTime = info.lastModified();
    if (!info.isFile() || !info.isReadable()) {
        FPages = {{TPageState::Unreadable, PlaceholderPageSize()}};
        Fail(QStringLiteral("the file cannot be read"));
        return;
    }
    FFormat = PageFormatOfFile(AFileName);
    if (FFormat == TPageFormat::NotAPage) {
        FPages = {{TPageState::NotAPage, PlaceholderPageSize()}};
        Fail(QStringLiteral("not a page picture or PDF document; shown as a placeholder"));
        return;
    }

    QString error;
    int available = 0;
    if (FFormat == TPageFormat::Pdf) {
        FPdf = std::make_unique<TPdfPages>(AFileName, APdfRenderTimeLimitMs);
        error = FPdf->Error();
        available = FPdf->PageCount();
        for (int i = 0; i < std::min(available, PageLimits::MaxPagesPerFile); ++i)
            FPages << TPage{TPageState::Shown, FPdf->PageSize(i)};
    } else {
        // One more than the limit tells a TIFF that has too many directories.
        const QList<QSize> sizes =
            PictureSizes(AFileName, FFormat, PageLimits::MaxPagesPerFile + 1, error);
        available = int(sizes.size());
        for (int i = 0; i < std::min(available, PageLimits::MaxPagesPerFile); ++i)
            FPages << TPage{TPageState::Shown, QSizeF(sizes[i])};
    }
    if (FPages.isEmpty()) {
        FPages = {{TPageState::Unreadable, PlaceholderPageSize()}};
        Fail(error);
        return;
    }
    if (available > PageLimits::MaxPagesPerFile)
        Fail(QStringLiteral("more than %1 pages; the later ones are left out")
                 .arg(PageLimits::MaxPagesPerFile));
    for (int i = 0; i < FPages.size(); ++i) {
        if (FFormat != TPageFormat::Pdf && pixelsOf(FPages[i].Size) > PageLimits::MaxPicturePixels)
            FailPage(i, TPageState::TooLarge,
                     QStringLiteral("the picture declares %1 x %2 pixels, more than the %3 "
                                    "allowed")
                         .arg(FPages[i].Size.width())
                         .arg(FPages[i].Size.height())
                         .arg(PageLimits::MaxPicturePixels));
    }
}

TPageFile::~TPageFile() = default;

bool TPageFile::Unchanged() const
{
    const QFileInfo info(FFileName);
    return info.exists() && info.size() == FBytes && info.lastModified() == FTime;
}

void TPageFile::Fail(const QString &AReason)
{
    WriteLog(QStringLiteral("TPageFile:") + FFileName + QStringLiteral(": ") + AReason);
}

void TPageFile::FailPage(int APage, TPageState AState, const QString &AReason)
{
    TPage &page = FPages[APage];
    if (page.State != TPageState::Shown)
        return;
    page.State = AState;
    // The placeholder keeps the proportions the page declared, so the layout does not jump.
    if (page.Size.isEmpty() || pixelsOf(page.Size) > PageLimits::MaxPicturePixels)
        page.Size = PlaceholderPageSize();
    Fail(FPages.size() > 1 ? QStringLiteral("page %1: ").arg(APage + 1) + AReason : AReason);
}

QSizeF TPageFile::PageSize(int APage) const
{
    return FPages.value(APage).Size;
}

QSize TPageFile::RenderSize(int APage, const QSize &AWanted) const
{
    QSize size = AWanted.expandedTo(QSize(1, 1));
    const TPage page = FPages.value(APage);
    if (page.State == TPageState::Shown && FFormat != TPageFormat::Pdf)
        size = size.boundedTo(page.Size.toSize());
    return withinPixelLimit(size);
}

QImage TPageFile::Placeholder(const TPage &APage, const QSize &ASize) const
{
    return PlaceholderPicture(ASize, APage.State == TPageState::NotAPage ? NoPage : Unreadable,
                              QFileInfo(FFileName).fileName());
}

QImage TPageFile::Render(int APage, const QSize &AWanted)
{
    if (APage < 0 || APage >= FPages.size())
        return {};
    const QSize size = RenderSize(APage, AWanted);
    if (FPages[APage].State == TPageState::Shown) {
        QString error;
        QImage image = FFormat == TPageFormat::Pdf
            ? FPdf->Render(APage, size, error)
            : DecodePicture(FFileName, FFormat, APage, size, error);
        if (!image.isNull())
            return image;
        FailPage(APage, TPageState::Unreadable, error);
    }
    return Placeholder(FPages[APage], size);
}

int CountPages(const QStringList &AFiles)
{
    int pages = 0;
    for (const QString &file : AFiles)
        pages += TPageFile(file).PageCount();
    return pages;
}

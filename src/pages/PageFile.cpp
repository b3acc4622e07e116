#include "PageFile.h"

#include "PageLimits.h"
#include "PagePictures.h"
#include "PdfPages.h"
#include "PlaceholderPage.h"
#include "UCmnLog.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

std::function<void(const QString &)> &pageLogWriter()
{
    static std::function<void(const QString &)> writer;
    return writer;
}

} // namespace

void WritePageLog(const QString &AText)
{
    if (pageLogWriter())
        pageLogWriter()(AText);
    else
        WriteLog(AText);
}

void SetPageLogWriter(std::function<void(const QString &)> AWriter)
{
    pageLogWriter() = std::move(AWriter);
}

TPageFile::TPageFile(const QString &AFileName, int APdfRenderTimeLimitMs)
    : TPageFile(TPageFileInfo(AFileName),
                ::open(QFile::encodeName(AFileName).constData(),
                       O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK),
                APdfRenderTimeLimitMs)
{
}

std::unique_ptr<TPageFile> TPageFile::FromDescriptor(const QString &AFileName, int AFd,
                                                     int APdfRenderTimeLimitMs)
{
    return std::unique_ptr<TPageFile>(
        new TPageFile(TPageFileInfo::Named(AFileName), AFd, APdfRenderTimeLimitMs));
}

TFileIdentity TPageFile::IdentityOf(int AFd)
{
    struct stat status
    {
    };
    if (AFd < 0 || fstat(AFd, &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return {status.st_dev, status.st_ino, qint64(status.st_size),
            qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

TPageFile::TPageFile(TPageFileInfo AInfo, int AFd, int APdfRenderTimeLimitMs)
    : FInfo(std::move(AInfo))
    , FIdentity(IdentityOf(AFd))
{
    if (AFd >= 0) {
        FFile = std::make_unique<QFile>();
        if (!FFile->open(AFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            ::close(AFd);
    }
    if (!FFile || !FFile->isOpen() || FIdentity.Bytes < 0) {
        FInfo.SetPages({{TPageState::Unreadable, PlaceholderPageSize()}});
        Fail(QStringLiteral("the file cannot be read"));
        return;
    }
    const TPageFormat format = PageFormatOfDevice(*FFile);
    FInfo.SetFormat(format);
    if (format == TPageFormat::NotAPage) {
        FInfo.SetPages({{TPageState::NotAPage, PlaceholderPageSize()}});
        Fail(QStringLiteral("not a page picture or PDF document; shown as a placeholder"));
        return;
    }

    QString error;
    int available = 0;
    QList<TPageInfo> pages;
    if (format == TPageFormat::Pdf) {
        FPdf = std::make_unique<TPdfPages>(FFile.get(), APdfRenderTimeLimitMs);
        error = FPdf->Error();
        available = FPdf->PageCount();
        for (int i = 0; i < std::min(available, PageLimits::MaxPagesPerFile); ++i)
            pages << TPageInfo{TPageState::Shown, FPdf->PageSize(i)};
    } else {
        // One more than the limit tells a TIFF that has too many directories.
        const QList<QSize> sizes =
            PictureSizes(FFile.get(), format, PageLimits::MaxPagesPerFile + 1, error);
        available = int(sizes.size());
        for (int i = 0; i < std::min(available, PageLimits::MaxPagesPerFile); ++i)
            pages << TPageInfo{TPageState::Shown, QSizeF(sizes[i])};
    }
    if (pages.isEmpty()) {
        FInfo.SetPages({{TPageState::Unreadable, PlaceholderPageSize()}});
        Fail(error);
        return;
    }
    FInfo.SetPages(pages);
    if (available > PageLimits::MaxPagesPerFile)
        Fail(QStringLiteral("more than %1 pages; the later ones are left out")
                 .arg(PageLimits::MaxPagesPerFile));
    for (int i = 0; i < pages.size(); ++i) {
        if (format != TPageFormat::Pdf && PixelsOf(pages[i].Size) > PageLimits::MaxPicturePixels)
            FailPage(i, TPageState::TooLarge,
                     QStringLiteral("the picture declares %1 x %2 pixels, more than the %3 "
                                    "allowed")
                         .arg(pages[i].Size.width())
                         .arg(pages[i].Size.height())
                         .arg(PageLimits::MaxPicturePixels));
    }
}

TPageFile::~TPageFile() = default;

void TPageFile::Fail(const QString &AReason)
{
    WritePageLog(QStringLiteral("TPageFile:") + FileName() + QStringLiteral(": ") + AReason);
}

void TPageFile::FailPage(int APage, TPageState AState, const QString &AReason)
{
    if (!FInfo.FailPage(APage, AState))
        return;
    Fail(PageCount() > 1 ? QStringLiteral("page %1: ").arg(APage + 1) + AReason : AReason);
}

QImage TPageFile::Draw(int APage, const QSize &AWanted)
{
    if (APage < 0 || APage >= PageCount() || State(APage) != TPageState::Shown)
        return {};
    const QSize size = RenderSize(APage, AWanted);
    QString error;
    QImage image = FInfo.Format() == TPageFormat::Pdf
        ? FPdf->Render(APage, size, error)
        : DecodePicture(FFile.get(), FInfo.Format(), APage, size, error);
    if (image.isNull())
        FailPage(APage, TPageState::Unreadable, error);
    return image;
}

QImage TPageFile::Render(int APage, const QSize &AWanted)
{
    if (APage < 0 || APage >= PageCount())
        return {};
    const QSize size = RenderSize(APage, AWanted);
    QImage image = Draw(APage, AWanted);
    return image.isNull() ? PlaceholderOf(FInfo, APage, size) : image;
}

#include "PageFileInfo.h"

#include "PageLimits.h"
#include "PlaceholderPage.h"

#include <QDataStream>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// AWanted shrunk, keeping its proportions, to at most PageLimits::MaxPicturePixels.
QSize withinPixelLimit(const QSize &AWanted)
{
    const qint64 pixels = PixelsOf(AWanted);
    if (pixels <= PageLimits::MaxPicturePixels)
        return AWanted;
    const double scale = std::sqrt(double(PageLimits::MaxPicturePixels) / double(pixels));
    return {std::max(1, int(AWanted.width() * scale)), std::max(1, int(AWanted.height() * scale))};
}

// A PDF page of 200 inches, or a picture of a million pixels a side, is no page to show.
constexpr double MaxPageSide = 1e6;

bool isSoundSize(const QSizeF &ASize)
{
    return std::isfinite(ASize.width()) && std::isfinite(ASize.height()) && ASize.width() >= 0
        && ASize.height() >= 0 && ASize.width() <= MaxPageSide && ASize.height() <= MaxPageSide;
}

} // namespace

qint64 PixelsOf(const QSizeF &ASize)
{
    return qint64(std::ceil(ASize.width())) * qint64(std::ceil(ASize.height()));
}

TPageFileInfo::TPageFileInfo(const QString &AFileName)
    : FFileName(AFileName)
{
    const QFileInfo info(AFileName);
    FBytes = info.size();
    FTime = info.lastModified();
}

TPageFileInfo TPageFileInfo::Named(const QString &AFileName)
{
    TPageFileInfo info;
    info.FFileName = AFileName;
    return info;
}

bool TPageFileInfo::Unchanged() const
{
    if (FBytes < 0)
        return false;
    const QFileInfo info(FFileName);
    return info.exists() && info.size() == FBytes && info.lastModified() == FTime;
}

QSize TPageFileInfo::RenderSize(int APage, const QSize &AWanted) const
{
    QSize size = AWanted.expandedTo(QSize(1, 1));
    const TPageInfo page = FPages.value(APage);
    if (page.State == TPageState::Shown && FFormat != TPageFormat::Pdf)
        size = size.boundedTo(page.Size.toSize());
    return withinPixelLimit(size);
}

bool TPageFileInfo::FailPage(int APage, TPageState AState)
{
    if (APage < 0 || APage >= FPages.size() || FPages[APage].State != TPageState::Shown)
        return false;
    TPageInfo &page = FPages[APage];
    page.State = AState;
    // The placeholder keeps the proportions the page declared, so the layout does not jump.
    if (page.Size.isEmpty() || PixelsOf(page.Size) > PageLimits::MaxPicturePixels)
        page.Size = PlaceholderPageSize();
    return true;
}

void TPageFileInfo::SetPage(int APage, const TPageInfo &AInfo)
{
    if (APage >= 0 && APage < FPages.size())
        FPages[APage] = AInfo;
}

QDataStream &operator<<(QDataStream &AStream, const TPageInfo &AInfo)
{
    return AStream << quint8(AInfo.State) << AInfo.Size;
}

QDataStream &operator>>(QDataStream &AStream, TPageInfo &AInfo)
{
    quint8 state = 0;
    QSizeF size;
    AStream >> state >> size;
    if (state > quint8(TPageState::NotAPage) || !isSoundSize(size)) {
        AStream.setStatus(QDataStream::ReadCorruptData);
        return AStream;
    }
    AInfo = {TPageState(state), size};
    return AStream;
}

QDataStream &operator<<(QDataStream &AStream, const TPageFileInfo &AInfo)
{
    AStream << quint8(AInfo.FFormat) << qint32(AInfo.FPages.size());
    for (const TPageInfo &page : AInfo.FPages)
        AStream << page;
    return AStream;
}

QDataStream &operator>>(QDataStream &AStream, TPageFileInfo &AInfo)
{
    quint8 format = 0;
    qint32 count = 0;
    AStream >> format >> count;
    // Every file is at least one page, its placeholder when nothing else.
    if (format > quint8(TPageFormat::Pdf) || count < 1 || count > PageLimits::MaxPagesPerFile) {
        AStream.setStatus(QDataStream::ReadCorruptData);
        return AStream;
    }
    QList<TPageInfo> pages(count);
    for (TPageInfo &page : pages)
        AStream >> page;
    if (AStream.status() != QDataStream::Ok)
        return AStream;
    AInfo.FFormat = TPageFormat(format);
    AInfo.FPages = std::move(pages);
    return AStream;
}

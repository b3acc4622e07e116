#include "RecipeImage.h"

#include "PageFile.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

TRecipeImage::TRecipeImage(QWidget *AParent)
    : QWidget(AParent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TRecipeImage::LoadPage(std::shared_ptr<TPageFile> AFile, int APage)
{
    FAngle = 0;
    FTurned = QImage();
    update();
    if (AFile == FFile && APage == FPage)
        return;
    FFile = std::move(AFile);
    FPage = APage;
    FDecoded = QImage();
    FFullSize = FFile ? FFile->PageSize(APage) : QSizeF();
}

QString TRecipeImage::FileName() const
{
    return FFile ? FFile->FileName() : QString();
}

bool TRecipeImage::IsPlaceholder() const
{
    return FFile && FFile->IsPlaceholder(FPage);
}

void TRecipeImage::Rotate(double AAngle)
{
    if (AAngle == 0 || !FFile)
        return;
    FAngle = std::fmod(FAngle + AAngle, 360.0);
    if (FAngle < 0)
        FAngle += 360.0;
    FTurned = QImage();
    update();
}

void TRecipeImage::FillWhite()
{
    FFile.reset();
    FFullSize = QSizeF();
    FDecoded = QImage();
    FTurned = QImage();
    FAngle = 0;
    update();
}

QSizeF TRecipeImage::PictureSize() const
{
    if (!FFile)
        return {};
    return QTransform().rotate(FAngle).mapRect(QRectF(QPointF(0, 0), FFullSize)).size();
}

void TRecipeImage::SetSize(double AWidth, double AHeight)
{
    FWidth = std::isfinite(AWidth) ? std::max(0.0, AWidth) : 0.0;
    FHeight = std::isfinite(AHeight) ? std::max(0.0, AHeight) : 0.0;
    resize(int(std::lround(FWidth)), int(std::lround(FHeight)));
}

void TRecipeImage::DecodeFor(const QSize &AShown)
{
    const QSizeF turned = PictureSize();
    if (AShown.isEmpty() || turned.isEmpty())
        return;
    // The upright page scaled so that, turned, it covers the shown pixels in both directions.
    const double scale =
        std::max(AShown.width() / turned.width(), AShown.height() / turned.height());
    const QSize needed = FFile->RenderSize(FPage,
                                           QSize(int(std::ceil(FFullSize.width() * scale)),
                                                 int(std::ceil(FFullSize.height() * scale))));
    if (!FDecoded.isNull() && FDecoded.width() >= needed.width()
        && FDecoded.height() >= needed.height())
        return;
    FDecoded = FFile->Render(FPage, needed);
    FTurned = QImage();
}

void TRecipeImage::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    if (!FFile)
        return;
    DecodeFor((QSizeF(size()) * devicePixelRatioF()).toSize());
    if (FDecoded.isNull())
        return;
    if (FTurned.isNull())
        FTurned = FAngle == 0
            ? FDecoded
            : FDecoded.transformed(QTransform().rotate(FAngle), Qt::SmoothTransformation);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), FTurned);
}

#include "RecipeImage.h"

#include "PageDrawer.h"
#include "PageFileInfo.h"
#include "PlaceholderPage.h"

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

void TRecipeImage::LoadPage(std::shared_ptr<TPageFileInfo> AFile, int APage)
{
    FAngle = 0;
    FTurned = QImage();
    update();
    AskSoon();
    if (AFile == FFile && APage == FPage)
        return;
    FFile = std::move(AFile);
    FPage = APage;
    FDecoded = QImage();
    FAsked = QSize(); // an answer for the page before is not taken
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
    AskSoon();
}

void TRecipeImage::FillWhite()
{
    FFile.reset();
    FFullSize = QSizeF();
    FDecoded = QImage();
    FTurned = QImage();
    FAsked = QSize();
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

QSize TRecipeImage::NeededSize() const
{
    const QSize shown = (QSizeF(size()) * devicePixelRatioF()).toSize();
    const QSizeF turned = PictureSize();
    if (shown.isEmpty() || turned.isEmpty())
        return {};
    // The upright page scaled so that, turned, it covers the shown pixels in both directions.
    const double scale = std::max(shown.width() / turned.width(), shown.height() / turned.height());
    return FFile->RenderSize(FPage,
                             QSize(int(std::ceil(FFullSize.width() * scale)),
                                   int(std::ceil(FFullSize.height() * scale))));
}

void TRecipeImage::AskSoon()
{
    if (FAskPending || !FFile)
        return;
    FAskPending = true;
    QMetaObject::invokeMethod(
        this, [this] { Ask(); }, Qt::QueuedConnection);
}

void TRecipeImage::Ask()
{
    FAskPending = false;
    const QSize needed = FFile ? NeededSize() : QSize();
    if (needed.isEmpty()
        || (!FDecoded.isNull() && FDecoded.width() >= needed.width()
            && FDecoded.height() >= needed.height()))
        return;
    if (FFile->IsPlaceholder(FPage)) {
        // Our own drawing, made here.
        FDecoded = PlaceholderOf(*FFile, FPage, needed);
        FTurned = QImage();
        update();
        return;
    }
    // One drawing at a time; its answer asks again when more is needed by then.
    if (FAsked.isValid() || !FDrawer)
        return;
    FAsked = needed;
    FDrawer->Draw(FFile, FPage, needed, [this, file = FFile, page = FPage](const QImage &APicture) {
        if (file == FFile && page == FPage)
            Drawn(APicture);
    });
}

void TRecipeImage::Drawn(const QImage &APicture)
{
    FAsked = QSize();
    // Null when the page turned out to show the placeholder: the next Ask makes it.
    FDecoded = APicture;
    FTurned = QImage();
    update();
    AskSoon();
}

void TRecipeImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    AskSoon();
}

void TRecipeImage::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    if (!FFile)
        return;
    // A larger window, or one moved to a finer screen, needs more of the page.
    if (const QSize needed = NeededSize();
        needed.width() > FDecoded.width() || needed.height() > FDecoded.height())
        AskSoon();
    if (FDecoded.isNull())
        return;
    if (FTurned.isNull())
        FTurned = FAngle == 0
            ? FDecoded
            : FDecoded.transformed(QTransform().rotate(FAngle), Qt::SmoothTransformation);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), FTurned);
}

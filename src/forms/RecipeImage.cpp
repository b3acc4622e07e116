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

namespace {

// Pieces kept: one for each blinking mark, and a few more for what a scroll or a box uncovered.
constexpr size_t kMaxPieces = 6;

} // namespace

void TRecipeImage::LoadPage(std::shared_ptr<TPageFileInfo> AFile, int APage)
{
    FAngle = 0;
    Changed();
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
    Changed();
    AskSoon();
}

void TRecipeImage::FillWhite()
{
    FFile.reset();
    FFullSize = QSizeF();
    FDecoded = QImage();
    FAsked = QSize();
    FAngle = 0;
    Changed();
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
        Changed();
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
    Changed();
    AskSoon();
}

void TRecipeImage::Changed()
{
    FTurned = QImage();
    FPieces.clear();
    update();
}

void TRecipeImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FPieces.clear();
    AskSoon();
}

const QPixmap &TRecipeImage::Piece(const QRect &ARect)
{
    const qreal ratio = devicePixelRatioF();
    for (const auto &[rect, piece] : FPieces) {
        if (rect == ARect && piece.devicePixelRatio() == ratio)
            return piece;
    }
    if (FTurned.isNull())
        FTurned = FAngle == 0
            ? FDecoded
            : FDecoded.transformed(QTransform().rotate(FAngle), Qt::SmoothTransformation);
    QPixmap piece((QSizeF(ARect.size()) * ratio).toSize());
    piece.setDevicePixelRatio(ratio);
    piece.fill(Qt::white); // under a page with transparent parts
    QPainter painter(&piece);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(-ARect.topLeft());
    painter.drawImage(QRectF(rect()), FTurned);
    painter.end();
    ++FPiecesMade;
    if (FPieces.size() == kMaxPieces)
        FPieces.erase(FPieces.begin());
    FPieces.emplace_back(ARect, std::move(piece));
    return FPieces.back().second;
}

void TRecipeImage::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (!FFile || FDecoded.isNull())
        painter.fillRect(event->rect(), Qt::white);
    if (!FFile)
        return;
    // A larger window, or one moved to a finer screen, needs more of the page.
    if (const QSize needed = NeededSize();
        needed.width() > FDecoded.width() || needed.height() > FDecoded.height())
        AskSoon();
    if (FDecoded.isNull())
        return;
    for (const QRect &exposed : event->region())
        painter.drawPixmap(exposed.topLeft(), Piece(exposed));
}

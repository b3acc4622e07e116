#include "RecipeImage.h"

#include "UCmnLog.h"

#include <QFileInfo>
#include <QImageReader>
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

bool TRecipeImage::LoadFromFile(const QString &AFileName)
{
    const QFileInfo info(AFileName);
    const bool sameFile = !FFileName.isEmpty() && AFileName == FFileName
        && info.size() == FFileBytes && info.lastModified() == FFileTime;
    FAngle = 0;
    FTurned = QImage();
    update();
    if (sameFile) {
        FWhite = FFailed;
        return !FFailed;
    }

    FFileName = AFileName;
    FFileBytes = info.size();
    FFileTime = info.lastModified();
    FDecoded = QImage();
    FFailed = false;
    FWhite = false;
    QImageReader reader(AFileName);
    FFullSize = reader.size();
    if (!FFullSize.isValid()) {
        // A format that cannot tell its size from its header is read whole.
        FDecoded = reader.read();
        if (FDecoded.isNull()) {
            Fail(reader.errorString());
            return false;
        }
        FFullSize = FDecoded.size();
    }
    return true;
}

void TRecipeImage::Fail(const QString &AMessage)
{
    FFailed = true;
    FWhite = true;
    FDecoded = QImage();
    FTurned = QImage();
    WriteLog(QStringLiteral("TRecipeImage.LoadFromFile:") + FFileName + QStringLiteral(": ")
             + AMessage);
}

void TRecipeImage::Rotate(double AAngle)
{
    if (AAngle == 0 || FWhite)
        return;
    FAngle = std::fmod(FAngle + AAngle, 360.0);
    if (FAngle < 0)
        FAngle += 360.0;
    FTurned = QImage();
    update();
}

void TRecipeImage::FillWhite()
{
    FWhite = true;
    FFileName.clear();
    FFullSize = QSize();
    FDecoded = QImage();
    FTurned = QImage();
    FAngle = 0;
    update();
}

QSizeF TRecipeImage::PictureSize() const
{
    if (FWhite)
        return {};
    return QTransform().rotate(FAngle).mapRect(QRectF(QPointF(0, 0), QSizeF(FFullSize))).size();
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
    // The upright picture scaled so that, turned, it covers the shown pixels in both directions.
    const double scale =
        std::min(1.0, std::max(AShown.width() / turned.width(), AShown.height() / turned.height()));
    const QSize needed(
        std::clamp(int(std::ceil(FFullSize.width() * scale)), 1, FFullSize.width()),
        std::clamp(int(std::ceil(FFullSize.height() * scale)), 1, FFullSize.height()));
    if (!FDecoded.isNull() && FDecoded.width() >= needed.width()
        && FDecoded.height() >= needed.height())
        return;

    QImageReader reader(FFileName);
    if (needed != FFullSize)
        reader.setScaledSize(needed);
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        Fail(reader.errorString());
        return;
    }
    FDecoded = std::move(decoded);
    FTurned = QImage();
}

void TRecipeImage::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
    if (FWhite)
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

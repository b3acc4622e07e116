/*
 * Paints a white framed sheet with a headline above a file name, either into a new image or onto a
 * painter the caller already has. Both ways end in PaintPlaceholder, so screen and paper look
 * alike. All its measures derive from one unit taken from the target rectangle, so the layout
 * scales with it.
 */
#include "PlaceholderPage.h"

#include <QFileInfo>
#include <QFont>
#include <QPainter>

#include <algorithm>

namespace {

QString headlineOf(const TPageFileInfo &AFile, int APage)
{
    return AFile.State(APage) == TPageState::NotAPage ? QStringLiteral("ページではない添付ファイル")
                                                      : QStringLiteral("表示できないページ");
}

} // namespace

QSizeF PlaceholderPageSize()
{
    return {210, 297};
}

QImage PlaceholderPicture(const QSize &ASize, const QString &AHeadline, const QString &AFileName)
{
    // At least 1 x 1 pixel, because an empty size would make a null image that cannot be painted
    // on.
    QImage picture(ASize.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    QPainter painter(&picture);
    PaintPlaceholder(painter, picture.rect(), AHeadline, AFileName);
    return picture;
}

void PaintPlaceholder(QPainter &APainter, const QRect &ARect, const QString &AHeadline,
                      const QString &AFileName)
{
    APainter.save();
    APainter.fillRect(ARect, Qt::white);
    const int unit = std::max(1, std::min(ARect.width(), ARect.height()) / 40);
    APainter.setPen(QPen(QColor(0x80, 0x80, 0x80), unit / 2.0 + 1));
    APainter.drawRect(QRectF(ARect).adjusted(unit, unit, -unit, -unit));
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(std::max(1, unit * 2));
    font.setBold(true);
    APainter.setFont(font);
    APainter.setPen(Qt::black);
    const QRect text = ARect.adjusted(unit * 3, unit * 3, -unit * 3, -unit * 3);
    // The headline sits at the bottom of the upper half and the file name at the top of the lower
    // half, so the two meet around the middle however many lines each takes.
    APainter.drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2),
                      Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, AHeadline);
    font.setPixelSize(std::max(1, unit * 3 / 2));
    font.setBold(false);
    APainter.setFont(font);
    // Breaks anywhere, since a long file name may have no spaces to wrap at.
    APainter.drawText(QRect(text.left(), text.center().y() + unit, text.width(), text.height() / 2),
                      Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, AFileName);
    APainter.restore();
}

QImage PlaceholderOf(const TPageFileInfo &AFile, int APage, const QSize &ASize)
{
    return PlaceholderPicture(ASize, headlineOf(AFile, APage),
                              QFileInfo(AFile.FileName()).fileName());
}

void PaintPlaceholderOf(QPainter &APainter, const QRect &ARect, const TPageFileInfo &AFile,
                        int APage)
{
    PaintPlaceholder(APainter, ARect, headlineOf(AFile, APage),
                     QFileInfo(AFile.FileName()).fileName());
}

#include "PlaceholderPage.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

QSizeF PlaceholderPageSize()
{
    return {210, 297};
}

QImage PlaceholderPicture(const QSize &ASize, const QString &AHeadline, const QString &AFileName)
{
    QImage picture(ASize.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    const int unit = std::max(1, std::min(picture.width(), picture.height()) / 40);
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), unit / 2.0 + 1));
    painter.drawRect(QRectF(picture.rect()).adjusted(unit, unit, -unit, -unit));
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(std::max(1, unit * 2));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRect text = picture.rect().adjusted(unit * 3, unit * 3, -unit * 3, -unit * 3);
    painter.drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2),
                     Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, AHeadline);
    font.setPixelSize(std::max(1, unit * 3 / 2));
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(text.left(), text.center().y() + unit, text.width(), text.height() / 2),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, AFileName);
    return picture;
}

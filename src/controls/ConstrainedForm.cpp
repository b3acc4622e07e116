#include "ConstrainedForm.h"

#include <QScopedValueRollback>

#include <algorithm>

TFormConstraints::TFormConstraints(QObject *AParent)
    : QObject(AParent)
{
}

int TFormConstraints::Clamp(int AValue, int AMin, int AMax)
{
    if (AMin > 0 && AValue < AMin)
        AValue = AMin;
    if (AMax > 0 && AValue > AMax)
        AValue = AMax;
    return AValue;
}

QRect TFormConstraints::ClampBounds(const QRect &ABounds) const
{
    return {Clamp(ABounds.x(), FMinLeft, FMaxLeft), Clamp(ABounds.y(), FMinTop, FMaxTop),
            Clamp(ABounds.width(), FMinWidth, FMaxWidth),
            Clamp(ABounds.height(), FMinHeight, FMaxHeight)};
}

QSize TFormConstraints::ToolkitMinimumSize() const
{
    // The smallest size Clamp can give: the minimum, or the maximum where that is smaller.
    return {Clamp(0, FMinWidth, FMaxWidth), Clamp(0, FMinHeight, FMaxHeight)};
}

QSize TFormConstraints::ToolkitMaximumSize() const
{
    return {FMaxWidth > 0 ? FMaxWidth : QWIDGETSIZE_MAX,
            FMaxHeight > 0 ? FMaxHeight : QWIDGETSIZE_MAX};
}

void TFormConstraints::Assign(int &AField, int AValue)
{
    if (AField == AValue)
        return;
    AField = AValue;
    emit Changed();
}

TConstrainedForm::TConstrainedForm(QWidget *AParent, Qt::WindowFlags AFlags)
    : QWidget(AParent, AFlags)
    , FConstraints(new TFormConstraints(this))
{
    connect(FConstraints, &TFormConstraints::Changed, this, &TConstrainedForm::ConstraintsChanged);
}

void TConstrainedForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    const QRect bounds = FConstraints->ClampBounds(QRect(ALeft, ATop, AWidth, AHeight));
    const QScopedValueRollback guard(FSettingBounds, true);
    if (pos() != bounds.topLeft())
        move(bounds.topLeft());
    if (size() != bounds.size())
        resize(bounds.size());
}

void TConstrainedForm::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    BoundsReported();
}

void TConstrainedForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    BoundsReported();
}

void TConstrainedForm::ConstraintsChanged()
{
    setMinimumSize(FConstraints->ToolkitMinimumSize());
    setMaximumSize(FConstraints->ToolkitMaximumSize());
}

void TConstrainedForm::BoundsReported()
{
    if (FSettingBounds || !isWindow())
        return;
    const QRect bounds(pos(), size());
    SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
}

#include "ViewerGestures.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <utility>

namespace {

constexpr int WheelNotch = 120; // QWheelEvent's angle of one notch, in eighths of a degree

} // namespace

TViewerGestures::TViewerGestures(QScrollArea *AArea)
    : QObject(AArea)
    , FArea(AArea)
{
    setObjectName(QStringLiteral("ViewerGestures"));
    // Keys reach the scroll area; mouse events reach the picture or, beside it, the viewport.
    FArea->installEventFilter(this);
    FArea->viewport()->installEventFilter(this);
    if (FArea->widget())
        FArea->widget()->installEventFilter(this);
}

bool TViewerGestures::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FArea)
        return event->type() == QEvent::KeyPress && Key(static_cast<QKeyEvent *>(event));
    switch (event->type()) {
    case QEvent::Wheel:
        return Wheel(static_cast<QWheelEvent *>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return Drag(event);
    default:
        return false;
    }
}

bool TViewerGestures::Wheel(QWheelEvent *AEvent)
{
    if (!(AEvent->modifiers() & Qt::ControlModifier)) {
        FWheelRest = 0;
        return false; // a plain wheel scrolls as usual
    }
    FWheelRest += AEvent->angleDelta().y();
    while (std::abs(FWheelRest) >= WheelNotch) {
        const int step = FWheelRest > 0 ? 1 : -1;
        FWheelRest -= step * WheelNotch;
        if (OnZoomStep)
            OnZoomStep(step);
    }
    AEvent->accept();
    return true;
}

bool TViewerGestures::Drag(QEvent *AEvent)
{
    const auto *mouse = static_cast<QMouseEvent *>(AEvent);
    const QPoint global = mouse->globalPosition().toPoint();
    QScrollBar *const horizontal = FArea->horizontalScrollBar();
    QScrollBar *const vertical = FArea->verticalScrollBar();
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton)
            return false;
        FDragging = true;
        FDragStart = global;
        FScrollStart = QPoint(horizontal->value(), vertical->value());
        FArea->setFocus(Qt::MouseFocusReason); // the page keys work after a click on the page
        FArea->viewport()->setCursor(Qt::ClosedHandCursor);
        return true;
    case QEvent::MouseMove:
        if (!FDragging || !(mouse->buttons() & Qt::LeftButton))
            return false;
        // The page follows the pointer: moving right shows what lies to the left.
        horizontal->setValue(FScrollStart.x() - (global.x() - FDragStart.x()));
        vertical->setValue(FScrollStart.y() - (global.y() - FDragStart.y()));
        return true;
    default: // release
        if (!FDragging || mouse->button() != Qt::LeftButton)
            return false;
        FDragging = false;
        FArea->viewport()->unsetCursor();
        return false; // the window still sees the release (its trace)
    }
}

bool TViewerGestures::Key(QKeyEvent *AEvent)
{
    static const std::pair<int, TPageKey> keys[] = {{Qt::Key_Home, TPageKey::First},
                                                    {Qt::Key_PageUp, TPageKey::Previous},
                                                    {Qt::Key_PageDown, TPageKey::Next},
                                                    {Qt::Key_End, TPageKey::Last}};
    for (const auto &[key, pageKey] : keys) {
        if (AEvent->key() == key) {
            if (OnPageKey)
                OnPageKey(pageKey);
            return true;
        }
    }
    return false;
}

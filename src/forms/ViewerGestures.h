#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QScrollArea;

// The gestures people expect of a page viewer, on a scroll area: Ctrl + wheel zooms, dragging
// with the left button pans, Home / End / PageUp / PageDown page. The window decides what a
// zoom step or a page key does (the same as its buttons); panning only moves the scroll bars.
class TViewerGestures : public QObject
{
public:
    enum class TPageKey { First, Previous, Next, Last };

    explicit TViewerGestures(QScrollArea *AArea);

    // One call per whole wheel notch: +1 zooms in, -1 out.
    std::function<void(int)> OnZoomStep;
    std::function<void(TPageKey)> OnPageKey;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool Wheel(class QWheelEvent *AEvent);
    bool Drag(QEvent *AEvent);
    bool Key(class QKeyEvent *AEvent);

    QScrollArea *FArea;
    int FWheelRest = 0; // wheel angle not yet worth a whole step (fine-grained wheels)
    bool FDragging = false;
    QPoint FDragStart; // global position of the press
    QPoint FScrollStart; // scroll bar values at the press
};

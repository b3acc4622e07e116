#pragma once

#include <QFrame>
#include <QPoint>
#include <QPointF>

#include <cstdint>
#include <functional>

class QLabel;
class QTimer;

// A small callout that shows the help keyword (the dynamic property "helpKeyword") of the
// control under the mouse pointer once the pointer has rested on it for 1 to 1.5 s, for 4 s.
// The pointer is looked at every 500 ms while it moves or a keyword is due; once nothing is to
// be shown the looks stop until the program sees the mouse move again. Create it with the
// window it works on as parent; the mouse passes through it to the controls below.
class TToolTipPanel : public QFrame
{
    Q_OBJECT

public:
    using TCursorPos = std::function<QPoint()>;

    explicit TToolTipPanel(QWidget *AOwner);

    QString Text() const;
    void SetText(const QString &AText);
    float BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(float AValue) { FBorderWidth = AValue; }

    // Places the panel centred below (AX, AY), given in the parent's client coordinates, with
    // its right and bottom edges held inside the parent, and shows it.
    void ShowToolTip(float AX, float AY);

    // One look at the pointer, as the timer does every 500 ms. Public so that the pointer can
    // be simulated without waiting.
    void TimerTick();
    // Where the pointer is, in screen coordinates; QCursor::pos unless replaced.
    void SetCursorPos(TCursorPos ACursorPos);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString HelpKeywordAt(const QPoint &AGlobalPos) const;

    QPointF FMousePoint;
    std::uint32_t FCounter = 1000; // ticks since the pointer last moved; 1000: idle
    QLabel *FLabel; // child of the panel
    QTimer *FTimer; // child of the panel
    float FBorderWidth = 5;
    TCursorPos FCursorPos;
};

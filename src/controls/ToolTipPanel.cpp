#include "ToolTipPanel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {

constexpr int TickInterval = 500; // ms
constexpr std::uint32_t Idle = 1000; // FCounter while nothing is to be shown
constexpr int CalloutHeight = 12; // the pointer above the text
constexpr int ShowTick = 3; // shown on this tick after the pointer stopped...
constexpr int LastShownTick = 10; // ...and hidden after this one

} // namespace

TToolTipPanel::TToolTipPanel(QWidget *AOwner)
    : QFrame(AOwner)
    , FLabel(new QLabel(this))
    , FTimer(new QTimer(this))
    , FCursorPos([] { return QCursor::pos(); })
{
    hide();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    FLabel->setObjectName(QStringLiteral("tooltiplabel"));
    FLabel->setTextFormat(Qt::PlainText);
    FLabel->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    FLabel->setForegroundRole(QPalette::ToolTipText);
    connect(FTimer, &QTimer::timeout, this, &TToolTipPanel::TimerTick);
    FTimer->start(TickInterval);
    // Mouse moves over any window of the program wake the looks.
    if (QCoreApplication *const application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool TToolTipPanel::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    const QEvent::Type type = AEvent->type();
    if ((type == QEvent::MouseMove || type == QEvent::Enter) && !FTimer->isActive())
        FTimer->start();
    return QFrame::eventFilter(AWatched, AEvent);
}

QString TToolTipPanel::Text() const
{
    return FLabel->text();
}

void TToolTipPanel::SetText(const QString &AText)
{
    FLabel->setText(AText);
}

void TToolTipPanel::SetCursorPos(TCursorPos ACursorPos)
{
    FCursorPos = std::move(ACursorPos);
}

void TToolTipPanel::TimerTick()
{
    const QPointF pointer = FCursorPos();
    if (pointer != FMousePoint) {
        FMousePoint = pointer;
        FCounter = 0;
        hide();
        if (!FTimer->isActive())
            FTimer->start();
    }
    ++FCounter;
    if (FCounter < ShowTick) {
        hide();
        return;
    }
    if (FCounter == ShowTick) {
        SetText(QString());
        QWidget *const form = parentWidget();
        if (form && form->isWindow())
            SetText(HelpKeywordAt(FMousePoint.toPoint()));
        if (!Text().isEmpty()) {
            const QPointF client = form->mapFromGlobal(FMousePoint);
            ShowToolTip(float(client.x()), float(client.y()));
        }
        return;
    }
    if (FCounter <= LastShownTick)
        return;
    FCounter = Idle;
    hide();
    // Nothing to look for until the pointer moves.
    FTimer->stop();
}

QString TToolTipPanel::HelpKeywordAt(const QPoint &AGlobalPos) const
{
    // A control is often made of inner widgets (a spin box's edit, a view's viewport): the
    // keyword is that of the innermost widget under the pointer that carries one.
    QWidget *const form = parentWidget();
    for (const QWidget *w = form->childAt(form->mapFromGlobal(AGlobalPos)); w && w != form;
         w = w->parentWidget()) {
        const QVariant keyword = w->property("helpKeyword");
        if (keyword.isValid())
            return keyword.toString();
    }
    return {};
}

void TToolTipPanel::ShowToolTip(float AX, float AY)
{
    const QFontMetricsF metrics(FLabel->font());
    const int height = int(std::ceil(metrics.height() + 2 * FBorderWidth + CalloutHeight));
    const int width = int(std::ceil(metrics.horizontalAdvance(Text()) + 2 * FBorderWidth));
    float x = AX - width / 2.0f;
    if (const QWidget *form = parentWidget()) {
        // Right and bottom edges stay inside the form; left and top may stick out.
        if (height + AY > form->height())
            AY = float(form->height() - height);
        if (width + x > form->width())
            x = float(form->width() - width);
    }
    setGeometry(int(std::lround(x)), int(std::lround(AY)), width, height);
    show();
    raise();
}

void TToolTipPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    const int border = int(std::lround(FBorderWidth));
    FLabel->setGeometry(rect().adjusted(border, CalloutHeight, -border, -border));
}

void TToolTipPanel::paintEvent(QPaintEvent *)
{
    // A rounded box under a small triangle whose tip points at the mouse position.
    const QRectF box = QRectF(rect()).adjusted(0.5, CalloutHeight / 2.0 + 0.5, -0.5, -0.5);
    const double tipX = width() / 2.0;
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    QPainterPath tip;
    tip.moveTo(tipX - CalloutHeight / 2.0, box.top() + 1);
    tip.lineTo(tipX, 0.5);
    tip.lineTo(tipX + CalloutHeight / 2.0, box.top() + 1);
    tip.closeSubpath();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.setBrush(palette().color(QPalette::ToolTipBase));
    painter.drawPath(path.united(tip));
}

#include "UFrmWaiting.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int DefaultStartInterval = 1000;
int startInterval = DefaultStartInterval;

// Centred across the window, at least the design size and never narrower than its text, which
// a font other than the design's may make wider.
void placeCentred(QLabel *ALabel, int ATop, int AWidth, int AHeight)
{
    const QWidget *window = ALabel->parentWidget();
    const int width = std::min(window->width(), std::max(AWidth, ALabel->sizeHint().width()));
    const int height = std::max(AHeight, ALabel->sizeHint().height());
    ALabel->setGeometry((window->width() - width) / 2, ATop, width, height);
    ALabel->setAlignment(Qt::AlignCenter);
}

} // namespace

TfrmWaiting::TfrmWaiting(QWidget *AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmWaiting"));
    setWindowTitle(QStringLiteral("Form1"));
    // Over the main window but not blocking it, and not taking the keys the clerk is using.
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(343, 241);

    Label1 = new QLabel(QStringLiteral("処方箋受信中です..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont font = Label1->font();
    font.setPixelSize(24);
    Label1->setFont(font);
    Label1->setStyleSheet(QStringLiteral("color: navy;"));
    placeCentred(Label1, 48, 261, 45);

    Label2 = new QLabel(QStringLiteral("しばらくお待ち下さい"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    placeCentred(Label2, 116, 120, 17);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(startInterval);
    Timer1->setSingleShot(true);
    Timer1->start();
    // The arrow with the hourglass, as the main window still takes the clerk's reading.
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

TfrmWaiting::~TfrmWaiting()
{
    QGuiApplication::restoreOverrideCursor();
}

void TfrmWaiting::SetStartInterval(int AMilliseconds)
{
    startInterval = AMilliseconds < 0 ? DefaultStartInterval : AMilliseconds;
}

int TfrmWaiting::StartInterval()
{
    return startInterval;
}

void TfrmWaiting::reject() { }

void TfrmWaiting::closeEvent(QCloseEvent *event)
{
    event->ignore();
}

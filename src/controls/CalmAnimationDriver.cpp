#include "CalmAnimationDriver.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QPointer<TCalmAnimationDriver> &installed()
{
    static QPointer<TCalmAnimationDriver> driver;
    return driver;
}

} // namespace

void TCalmAnimationDriver::InstallOnce()
{
    if (installed() || !QCoreApplication::instance())
        return;
    installed() = new TCalmAnimationDriver(QCoreApplication::instance());
    installed()->install();
    // Gone before the application's event dispatcher: removing a driver restarts Qt's own
    // animation timer, which can no longer start once the application is half torn down.
    qAddPostRoutine([] { delete installed().data(); });
}

TCalmAnimationDriver::TCalmAnimationDriver(QObject *AParent)
    : QAnimationDriver(AParent)
{
    FFrames.setInterval(FrameMs);
    FFrames.setTimerType(Qt::PreciseTimer);
    connect(&FFrames, &QTimer::timeout, this, &QAnimationDriver::advance);
    FClock.start();
}

qint64 TCalmAnimationDriver::elapsed() const
{
    return FClock.elapsed();
}

void TCalmAnimationDriver::start()
{
    FFrames.start();
    QAnimationDriver::start();
}

void TCalmAnimationDriver::stop()
{
    FFrames.stop();
    QAnimationDriver::stop();
}

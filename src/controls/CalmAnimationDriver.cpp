#include "CalmAnimationDriver.h"

#include <QCoreApplication>

void TCalmAnimationDriver::InstallOnce()
{
    static TCalmAnimationDriver *installed = nullptr;
    if (installed || !QCoreApplication::instance())
        return;
    installed = new TCalmAnimationDriver(QCoreApplication::instance()); // lives with the app
    installed->install();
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

#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include <unistd.h>

// Tells whether the window's thread was held: a widget is asked to repaint every few
// milliseconds and each of its paints is timed. The worst gap between two paints is kept as
// measured, and also less the time the thread only waited for a processor (its run queue delay,
// from the scheduler's statistics): on a busy machine that wait says nothing about the program.
class TPaintHeartbeat : public QObject
{
public:
    explicit TPaintHeartbeat(QWidget *AWidget)
    {
        AWidget->installEventFilter(this);
        connect(&FTimer, &QTimer::timeout, AWidget, qOverload<>(&QWidget::update));
        FTimer.start(5);
        FClock.start();
    }

    double WorstGapMs() const { return FWorstGapNs / 1e6; }
    double WorstHeldMs() const { return FWorstHeldNs / 1e6; }
    int Paints() const { return FPaints; }

protected:
    bool eventFilter(QObject *, QEvent *AEvent) override
    {
        if (AEvent->type() != QEvent::Paint)
            return false;
        const qint64 now = FClock.nsecsElapsed();
        const qint64 waited = RunQueueNs();
        if (FPaints++ > 0) {
            FWorstGapNs = std::max(FWorstGapNs, now - FLastNs);
            FWorstHeldNs = std::max(FWorstHeldNs, now - FLastNs - (waited - FLastWaitedNs));
        }
        FLastNs = now;
        FLastWaitedNs = waited;
        return false;
    }

private:
    // Nanoseconds this thread waited on a run queue so far.
    static qint64 RunQueueNs()
    {
        QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(gettid()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        return stat.readAll().split(' ').value(1).toLongLong();
    }

    QTimer FTimer;
    QElapsedTimer FClock;
    int FPaints = 0;
    qint64 FLastNs = 0;
    qint64 FLastWaitedNs = 0;
    qint64 FWorstGapNs = 0;
    qint64 FWorstHeldNs = 0;
};

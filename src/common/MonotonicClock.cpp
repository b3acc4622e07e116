#include "MonotonicClock.h"

#include <QElapsedTimer>

#include <utility>

namespace {

std::function<qint64()> &clockOverride()
{
    static std::function<qint64()> clock;
    return clock;
}

} // namespace

qint64 MonotonicMs()
{
    if (clockOverride())
        return clockOverride()();
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

void SetMonotonicClock(std::function<qint64()> clock)
{
    clockOverride() = std::move(clock);
}

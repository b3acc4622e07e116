#include "WallClock.h"

#include <utility>

namespace {

std::function<QDateTime()> &clockOverride()
{
    static std::function<QDateTime()> clock;
    return clock;
}

} // namespace

QDateTime WallClockNow()
{
    return clockOverride() ? clockOverride()() : QDateTime::currentDateTime();
}

QDate WallClockToday()
{
    return WallClockNow().date();
}

void SetWallClock(std::function<QDateTime()> clock)
{
    clockOverride() = std::move(clock);
}

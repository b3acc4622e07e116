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

std::function<QDateTime()> SetWallClock(std::function<QDateTime()> clock)
{
    return std::exchange(clockOverride(), std::move(clock));
}

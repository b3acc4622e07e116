#pragma once

#include "WallClock.h"

#include <QByteArray>
#include <QDateTime>

#include <ctime>
#include <functional>
#include <utility>

// Puts the process in a time zone and pins the program's wall clock for one test, so that
// dates and daylight saving changes are the same on every machine. Restores both at the end.
class TPinnedClock
{
public:
    TPinnedClock(const char *zone, QDate date, QTime time)
        : FHadZone(qEnvironmentVariableIsSet("TZ"))
        , FOldZone(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
        FOldClock = SetWallClock([date, time] { return QDateTime(date, time); });
    }
    ~TPinnedClock()
    {
        // The test folder pins a clock of its own, which outlives this one.
        SetWallClock(std::move(FOldClock));
        if (FHadZone)
            qputenv("TZ", FOldZone);
        else
            qunsetenv("TZ");
        tzset();
    }
    TPinnedClock(const TPinnedClock &) = delete;
    TPinnedClock &operator=(const TPinnedClock &) = delete;

private:
    bool FHadZone;
    QByteArray FOldZone;
    std::function<QDateTime()> FOldClock;
};

#pragma once

#include <QDate>
#include <QDateTime>

#include <functional>

// The local date and time that dated things (log files, received rows, retention cut-offs, the
// "today" filter) are taken from. One source, so that a test can pin it and every reader agrees.
QDateTime WallClockNow();
QDate WallClockToday();

// Lets a test pin the clock; an empty function restores the real one. Returns the clock that
// was set before, so that a pin inside another can put it back.
std::function<QDateTime()> SetWallClock(std::function<QDateTime()> clock);

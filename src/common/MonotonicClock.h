#pragma once

#include <QtGlobal>

#include <functional>

// Milliseconds on a monotonic clock: differences stay right however long the machine runs
// and whatever happens to the wall clock.
qint64 MonotonicMs();

// Lets a test drive the clock; an empty function restores the real one.
void SetMonotonicClock(std::function<qint64()> clock);

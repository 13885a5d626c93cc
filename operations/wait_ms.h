#pragma once
// Timed waits of the engines, spinning on the local time-of-day clock.

#include <QTime>
#include <cstdint>

void waitMs(int32_t ms);

// The clock waitMs reads; tests replace it to play midnight and clock steps.
using TimeOfDayReader = QTime (*)();
// Installs reader (nullptr: QTime::currentTime) and returns the previous one.
TimeOfDayReader setTimeOfDayReader(TimeOfDayReader reader);

#pragma once
// Timed waits of the engines on the local time-of-day clock, sleeping between
// readings: each sleep reaches to the end the last reading expects, so an
// undisturbed wait wakes once.

#include <QTime>
#include <cstdint>

void waitMs(int32_t ms);

// The clock waitMs reads; tests replace it to play midnight and clock steps.
using TimeOfDayReader = QTime (*)();
// Installs reader (nullptr: the local clock) and returns the previous one.
TimeOfDayReader setTimeOfDayReader(TimeOfDayReader reader);

// The sleep between readings; a test clock that moves by itself replaces it so
// that its waits take no real time.
using WaitSleeper = void (*)(int32_t ms);
// Installs sleeper (nullptr: sleep the calling thread) and returns the previous one.
WaitSleeper setWaitSleeper(WaitSleeper sleeper);

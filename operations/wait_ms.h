#pragma once
// Timed waits of the engines on the local time-of-day clock, sleeping between
// readings.

#include <QTime>
#include <cstdint>

void waitMs(int32_t ms);

// The longest sleep between two readings of the clock: a clock step is noticed
// within it. A sleep never reaches past the end the wait expects, so an
// undisturbed wait ends on time. Every reading costs the thread a wake-up.
constexpr int32_t kWaitReadingIntervalMs = 100;

// The clock waitMs reads; tests replace it to play midnight and clock steps.
using TimeOfDayReader = QTime (*)();
// Installs reader (nullptr: QTime::currentTime) and returns the previous one.
TimeOfDayReader setTimeOfDayReader(TimeOfDayReader reader);

// The sleep between readings; a test clock that moves by itself replaces it so
// that its waits take no real time.
using WaitSleeper = void (*)(int32_t ms);
// Installs sleeper (nullptr: sleep the calling thread) and returns the previous one.
WaitSleeper setWaitSleeper(WaitSleeper sleeper);

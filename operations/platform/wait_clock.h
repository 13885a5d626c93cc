#pragma once
// The clock that the timed waits read and the sleeps between its readings.
// Plain C++ so that the Windows layer builds without Qt.

#include <cstdint>

// The local time of day in milliseconds since midnight, 0 to 86,399,999; -1
// when the system gives none. Cheap enough to read around every sleep: on
// Linux sleepThreadMs looks the time zone up again, at most once a minute.
int32_t localTimeOfDayMs();

// Where nothing wakes a sleep when the clock changes, no sleep is longer than
// this, so that a wait on the clock notices a change within it.
constexpr int32_t kClockCheckSliceMs = 100;

// Sleeps the calling thread for about ms milliseconds, never much less, and
// late by well under a millisecond where the system allows it. It may end
// early: on Linux when the system clock is set (a clock step) or when the
// local time's offset from UTC changes (summer time) meanwhile; on Windows
// after kClockCheckSliceMs. The caller reads the clock again either way.
void sleepThreadMs(int32_t ms);

#pragma once
// What the Linux sleep of the timed waits decides without sleeping.

#include <cstdint>
#include <ctime>

// How long a sleep of ms milliseconds that starts at the given wall time may
// last before it reaches a change of the local offset from UTC: ms itself
// when the local time keeps its offset until the end, otherwise at most
// kClockCheckSliceMs, so that a wait notices the change within that.
int32_t sleepSliceBeforeOffsetChange(const timespec &start, int32_t ms);

#pragma once
// The short sleeps between the clock readings of the timed waits. Plain C++ so
// that the Windows layer builds without Qt.

#include <cstdint>

// Sleeps the calling thread for about ms milliseconds: never much less, and
// late by well under a millisecond where the system allows it.
void sleepThreadMs(int32_t ms);

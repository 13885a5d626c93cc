#include "operations/platform/thread_sleep.h"

#include <chrono>
#include <thread>

// Linux's high-resolution timers end a sleep within the thread's timer slack
// (50 us by default).
void sleepThreadMs(int32_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The short sleep of the timed waits, on Windows' own timers.

#include "operations/platform/thread_sleep.h"
#include "tests/windows/wine_check.h"

#include <windows.h>

namespace {

double elapsedMs(const LARGE_INTEGER &from, const LARGE_INTEGER &to, const LARGE_INTEGER &frequency)
{
    return double(to.QuadPart - from.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

} // namespace

// Never much less than asked: the waits count on it to follow the clock.
// Nothing here bounds how late it is, which depends on the host.
TEST_CASE("sleepLastsAtLeastItsLength")
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    for (int32_t ms : {1, 5}) {
        INFO("sleep of " << ms << " ms");
        QueryPerformanceCounter(&before);
        sleepThreadMs(ms);
        QueryPerformanceCounter(&after);
        CHECK(elapsedMs(before, after, frequency) >= ms - 0.5);
    }
    for (int32_t ms : {0, -3}) {
        INFO("sleep of " << ms << " ms returns at once");
        QueryPerformanceCounter(&before);
        sleepThreadMs(ms);
        QueryPerformanceCounter(&after);
        CHECK(elapsedMs(before, after, frequency) < 1.0);
    }
}

// The clock of the timed waits and their sleeps, on Windows' own calls.

#include "operations/platform/wait_clock.h"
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

// Nothing wakes a relative timer when the clock is set, so a long sleep ends
// after one slice and the wait reads the clock again.
TEST_CASE("aLongSleepLastsOneSlice")
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    sleepThreadMs(2000);
    QueryPerformanceCounter(&after);
    const double slept = elapsedMs(before, after, frequency);
    CHECK(slept >= kClockCheckSliceMs - 0.5);
    CHECK(slept < 2000);
}

int32_t msOf(const SYSTEMTIME &time)
{
    return ((int32_t(time.wHour) * 60 + time.wMinute) * 60 + time.wSecond) * 1000 + time.wMilliseconds;
}

TEST_CASE("timeOfDayIsTheLocalClock")
{
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    const int32_t now = localTimeOfDayMs();
    GetLocalTime(&after);
    if (msOf(after) < msOf(before))
        return;   // midnight came between the readings
    CHECK(now >= msOf(before));
    CHECK(now <= msOf(after));
}

#include "operations/platform/wait_clock.h"

#include <windows.h>

#include <cstdint>

// Not in every SDK's headers yet: the flag of Windows 10 1803 and later.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

int32_t localTimeOfDayMs()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return ((int32_t(now.wHour) * 60 + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
}

// Sleep() and a plain waitable timer end on the system's timer tick, 15.6 ms
// unless some program has raised the resolution, so a 5 ms sleep would last
// three times as long. A high-resolution timer does not wait for the tick;
// systems without one get Sleep() and its tick. A relative timer does not
// notice a change of the clock, so a sleep lasts one slice at most.
void sleepThreadMs(int32_t ms)
{
    if (ms <= 0)
        return;
    if (ms > kClockCheckSliceMs)
        ms = kClockCheckSliceMs;
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer) {
        LARGE_INTEGER due;
        due.QuadPart = -int64_t(ms) * 10000;   // relative, in 100 ns units
        const bool armed = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
        if (armed)
            WaitForSingleObject(timer, INFINITE);
        CloseHandle(timer);
        if (armed)
            return;
    }
    Sleep(DWORD(ms));
}

#include "operations/platform/wait_clock.h"
#include "operations/platform/wait_clock_linux.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include <sys/timerfd.h>
#include <unistd.h>

namespace {

long localOffsetSeconds(time_t at)
{
    tm local{};
    return localtime_r(&at, &local) ? local.tm_gmtoff : 0;
}

// An absolute timer on the wall clock that the kernel cancels when that clock
// is set: one wake-up per sleep, and an early one on a clock step. One per
// thread, made at its first sleep and closed with the thread.
class ClockStepTimer {
public:
    ClockStepTimer() : fd_(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC)) {}
    ~ClockStepTimer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ClockStepTimer(const ClockStepTimer &) = delete;
    ClockStepTimer &operator=(const ClockStepTimer &) = delete;

    // False when no timer could be armed; the caller sleeps another way.
    bool sleepUntil(const timespec &due)
    {
        itimerspec spec{};
        spec.it_value = due;
        if (fd_ < 0 || ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) != 0)
            return false;
        uint64_t expirations = 0;
        // ECANCELED: the clock was set; the wait reads it again.
        while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
        return true;
    }

private:
    int fd_;
};

// glibc reads the time zone once; tzset() looks at it again, a file system
// look-up that costs as much as the sleep's wake-up. Once a minute is enough
// to follow the user picking another zone; summer time needs no look-up.
void lookUpTimeZoneNowAndThen(time_t now)
{
    static std::atomic<time_t> lastLookUp{0};
    const time_t last = lastLookUp.load(std::memory_order_relaxed);
    if (now >= last && now - last < 60)
        return;
    lastLookUp.store(now, std::memory_order_relaxed);
    ::tzset();
}

timespec later(timespec at, int32_t ms)
{
    at.tv_sec += ms / 1000;
    at.tv_nsec += long(ms % 1000) * 1000000;
    if (at.tv_nsec >= 1000000000) {
        at.tv_nsec -= 1000000000;
        ++at.tv_sec;
    }
    return at;
}

} // namespace

int32_t localTimeOfDayMs()
{
    timespec now{};
    tm local{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || !localtime_r(&now.tv_sec, &local))
        return -1;
    // A leap second (tm_sec 60, zones with leap seconds only) has no time of day.
    const int second = std::min(local.tm_sec, 59);
    return ((local.tm_hour * 60 + local.tm_min) * 60 + second) * 1000 + int32_t(now.tv_nsec / 1000000);
}

int32_t sleepSliceBeforeOffsetChange(const timespec &start, int32_t ms)
{
    const time_t end = later(start, ms).tv_sec;
    if (localOffsetSeconds(start.tv_sec) == localOffsetSeconds(end))
        return ms;
    return std::min(ms, kClockCheckSliceMs);
}

void sleepThreadMs(int32_t ms)
{
    if (ms <= 0)
        return;
    thread_local ClockStepTimer timer;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    lookUpTimeZoneNowAndThen(now.tv_sec);
    const int32_t slice = sleepSliceBeforeOffsetChange(now, ms);
    if (timer.sleepUntil(later(now, slice)))
        return;
    // No timer (out of descriptors): nothing wakes the sleep on a clock step.
    const int32_t plain = std::min(slice, kClockCheckSliceMs);
    timespec left{plain / 1000, long(plain % 1000) * 1000000};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

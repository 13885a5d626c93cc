#pragma once
// A time-of-day clock for the waits that moves a fixed step per reading and
// takes the place of their sleep, so a ten-second wait costs no real time.
// Counts its readings.

#include "operations/wait_ms.h"

#include <atomic>

namespace fake_clock {

inline std::atomic<int> readings{0};
inline std::atomic<int> nowMs{0};
constexpr int kStepMs = 250;

inline QTime read()
{
    ++readings;
    const int now = nowMs.fetch_add(kStepMs) + kStepMs;
    return QTime::fromMSecsSinceStartOfDay(now % 86400000);
}

inline void sleep(int32_t) {}

// Readings that one waitMs(ms) takes: the start and one per step.
constexpr int readingsPerWait(int ms)
{
    return 1 + (ms + kStepMs - 1) / kStepMs;
}

// Installs the clock for the life of the object.
class Installed {
public:
    Installed()
    {
        readings = 0;
        nowMs = 12 * 3600 * 1000;
        previous_ = setTimeOfDayReader(&read);
        previousSleeper_ = setWaitSleeper(&sleep);
    }
    ~Installed()
    {
        setTimeOfDayReader(previous_);
        setWaitSleeper(previousSleeper_);
    }
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;

private:
    TimeOfDayReader previous_;
    WaitSleeper previousSleeper_;
};

} // namespace fake_clock

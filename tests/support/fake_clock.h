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

// Runs before every reading while set: a test whose device reboots during a
// wait lets the reboot land first.
using BeforeReading = void (*)();
inline std::atomic<BeforeReading> beforeReading{nullptr};

inline QTime read()
{
    if (const BeforeReading hook = beforeReading.load())
        hook();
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
    explicit Installed(BeforeReading hook = nullptr)
    {
        readings = 0;
        nowMs = 12 * 3600 * 1000;
        beforeReading = hook;
        previous_ = setTimeOfDayReader(&read);
        previousSleeper_ = setWaitSleeper(&sleep);
    }
    ~Installed()
    {
        setTimeOfDayReader(previous_);
        setWaitSleeper(previousSleeper_);
        beforeReading = nullptr;
    }
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;

private:
    TimeOfDayReader previous_;
    WaitSleeper previousSleeper_;
};

} // namespace fake_clock

#include "operations/wait_ms.h"

#include "operations/platform/thread_sleep.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr int32_t kMsPerDay = 86400000;

QTime localTimeOfDay()
{
    return QTime::currentTime();
}

std::atomic<TimeOfDayReader> timeOfDayReader{&localTimeOfDay};
std::atomic<WaitSleeper> waitSleeper{&sleepThreadMs};

} // namespace

TimeOfDayReader setTimeOfDayReader(TimeOfDayReader reader)
{
    return timeOfDayReader.exchange(reader ? reader : &localTimeOfDay);
}

WaitSleeper setWaitSleeper(WaitSleeper sleeper)
{
    return waitSleeper.exchange(sleeper ? sleeper : &sleepThreadMs);
}

void waitMs(int32_t ms)
{
    const TimeOfDayReader now = timeOfDayReader.load();
    const WaitSleeper sleep = waitSleeper.load();
    QTime start = now();
    for (;;) {
        const QTime reading = now();
        // Without a valid start every difference would count 0 and the wait
        // would never end; the first valid reading becomes the start instead.
        if (!start.isValid())
            start = reading;
        int32_t elapsed = 0;
        if (start.isValid() && reading.isValid()) {
            elapsed = reading.msecsSinceStartOfDay() - start.msecsSinceStartOfDay();
            if (elapsed < 0) // midnight has passed, or the clock stepped back
                elapsed += kMsPerDay;
        }
        if (elapsed >= ms)
            return;
        // Sleeps of at most the interval rather than one to the end: the clock
        // may step meanwhile, and the wait follows the clock, not the time slept.
        sleep(std::min(ms - elapsed, kWaitReadingIntervalMs));
    }
}

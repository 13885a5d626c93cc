#include "operations/wait_ms.h"

#include "operations/platform/wait_clock.h"

#include <atomic>

namespace {

constexpr int32_t kMsPerDay = 86400000;

// What QTime::currentTime() gives, without its look-up of the time zone at
// every reading: a wait reads the clock around every sleep.
QTime localTimeOfDay()
{
    const int32_t ms = localTimeOfDayMs();
    return ms < 0 ? QTime() : QTime::fromMSecsSinceStartOfDay(ms);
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
        // The wait follows the clock, not the time slept: a sleep that a
        // clock change ended early, or one the clock stepped back across, is
        // followed by another to the end the clock now gives.
        sleep(ms - elapsed);
    }
}

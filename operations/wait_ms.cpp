#include "operations/wait_ms.h"

#include <QThread>

#include <atomic>

namespace {

constexpr int32_t kMsPerDay = 86400000;

QTime localTimeOfDay() { return QTime::currentTime(); }

void sleepThreadMs(int32_t ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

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
        // Each sleep reaches the end the clock gives now; a clock step made
        // meanwhile is followed when it ends, by another sleep or the return.
        sleep(ms - elapsed);
    }
}

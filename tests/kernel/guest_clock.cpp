// The waits against a real kernel's clock: the guest's wall clock is set in
// the middle of a wait, which a test on the host machine may not do. A wait
// that slept through to the end it first expected would miss every row.

#include "operations/wait_ms.h"
#include "tests/support/case_runner.h"

#include <chrono>
#include <thread>

#include <time.h>

namespace {

void stepWallClock(int64_t ms)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t ns = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + ms * 1000000;
    const timespec stepped{time_t(ns / 1000000000), long(ns % 1000000000)};
    REQUIRE(::clock_settime(CLOCK_REALTIME, &stepped) == 0);
}

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The guest's zone is UTC, so the local clock is the wall clock. Each row
// steps it once, well inside the wait, and puts it back after.
TEST_CASE("aClockStepDuringAWait")
{
    struct Row {
        const char *name;
        int32_t waitMs;
        int stepAfterMs;
        int64_t stepMs;
        int64_t atLeastMs;   // steady time the wait must last
        int64_t belowMs;     // and stay under
    };
    // Slow software emulation can delay the step; the bounds leave seconds.
    const Row rows[] = {
        {"a step forward ends it early", 20000, 300, 3600 * 1000, 0, 10000},
        {"a step back past its start ends it at once", 20000, 300, -3600 * 1000, 0, 10000},
        {"a step back smaller than the time waited lengthens it by the step", 4000, 2000, -1000, 4900, 20000},
    };
    for (const Row &row : rows) {
        INFO(row.name);
        const int64_t start = steadyMs();
        std::thread waiter([&] { waitMs(row.waitMs); });
        std::this_thread::sleep_for(std::chrono::milliseconds(row.stepAfterMs));
        stepWallClock(row.stepMs);
        waiter.join();
        const int64_t lasted = steadyMs() - start;
        stepWallClock(-row.stepMs);
        CHECK(lasted >= row.atLeastMs);
        CHECK(lasted < row.belowMs);
    }
}

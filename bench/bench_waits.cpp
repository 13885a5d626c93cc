// The engines' timed waits on the real clock: the update's ten-second reboot
// wait and the Flash engine's erase-status waits. Their floor is plain sleeps
// of the same total length, one per wait, with nothing read in between.

#include "bench/floors.h"
#include "operations/engine_timing.h"
#include "operations/flash_engine.h"
#include "operations/wait_ms.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <time.h>

namespace {

void plainSleep(int32_t ms)
{
    timespec left{ms / 1000, long(ms % 1000) * 1000000};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

template <typename Work>
int64_t cpuOf(Work work)
{
    const int64_t start = threadCpuNs();
    work();
    return threadCpuNs() - start;
}

void rebootWait(benchmark::State &state)
{
    Samples cpu;
    for (auto _ : state) {
        const int64_t client = cpuOf([] {
            for (int step = 0; step < kRebootWaitSteps; ++step)
                waitMs(kRebootWaitStepMs);
        });
        const int64_t floor = cpuOf([] {
            for (int step = 0; step < kRebootWaitSteps; ++step)
                plainSleep(kRebootWaitStepMs);
        });
        cpu.add(client, floor);
    }
    report(state, {"reboot wait (10 x waitMs(1000)), thread CPU", cpu.client() / 1e6, cpu.floor() / 1e6, "ms",
                   "at most 3x"});
}
BENCHMARK(rebootWait)->Iterations(2)->Unit(benchmark::kSecond);

// ---- a whole-chip erase that the cartridge reports done at its third status read

constexpr int kStatusWaits = 3;
constexpr int32_t kCapacity = 256 * 1024;   // whole-chip erase, a budget of 4 s
constexpr int32_t kChunk = 1024;

std::atomic<int> statusReads{0};

int32_t cartridgeInit() { return kChunk; }

int32_t cartridgeRead(int32_t address, unsigned char *data, int32_t length)
{
    if (uint32_t(address) == kFlashEraseAddress)
        std::memset(data, ++statusReads == kStatusWaits ? kEraseDone : 0, size_t(length));
    return length;
}

int32_t cartridgeWrite(int32_t address, unsigned char *, int32_t length)
{
    return address == 0 && length == 0 ? kCapacity : 1;
}

class QuietReporter final : public RunReporter {
public:
    void msg(const QString &) override {}
    void ok(const QString &) override {}
    void err(const QString &) override {}
    void setProgress(int, int) override {}
    void finished(int value) override { result = value; }
    QString translate(const char *text) const override { return QString::fromUtf8(text); }
    int result = -1;
};

// The status waits inside the run: its CPU with the real waits less that of
// the same run on the fake clock, whose waits take no time (the file read, the
// capacity's buffer and the programming of one chunk are in both). Beside them
// the whole run.
void flashEraseWaits(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString rom = folder.filePath(QStringLiteral("rom.bin"));
    if (!writeFile(rom, QByteArray(kChunk, '\x5a'))) {
        state.SkipWithError("cannot write the ROM file");
        return;
    }
    const FlashJob job{rom, 0, cartridgeInit, cartridgeRead, cartridgeWrite};
    const auto runCpu = [&job] {
        QuietReporter reporter;
        std::atomic<int32_t> stop{0};
        RunContext context{reporter, stop};
        statusReads = 0;
        const int64_t cpu = cpuOf([&] { runFlashEngine(job, context); });
        return reporter.result == 1 && statusReads == kStatusWaits ? cpu : -1;
    };
    Samples waits;
    Samples whole;
    for (auto _ : state) {
        const int64_t withWaits = runCpu();
        int64_t withoutWaits = -1;
        {
            const fake_clock::Installed clock;
            withoutWaits = runCpu();
        }
        if (withWaits < 0 || withoutWaits < 0) {
            state.SkipWithError("the flash run did not end as scripted");
            return;
        }
        const int64_t floor = cpuOf([] {
            for (int wait = 0; wait < kStatusWaits; ++wait)
                plainSleep(kEraseStatusWaitMs);
        });
        waits.add(withWaits - withoutWaits, floor);
        whole.add(withWaits, floor);
    }
    report(state, {"flash whole-chip erase, its 3 status waits, run thread CPU", waits.client() / 1e6,
                   waits.floor() / 1e6, "ms", "at most 3x"});
    report(state, {"flash whole-chip erase, the whole run, run thread CPU", whole.client() / 1e6,
                   whole.floor() / 1e6, "ms", "for comparison"}, "whole");
}
BENCHMARK(flashEraseWaits)->Iterations(5)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}

// What one device exchange costs through the real channels, against the
// simulated dumper: an open, one checksum exchange beside the bare system
// calls of the same report, and programming one firmware block, over each
// transport.

#include "bench/floors.h"
#include "device/device_commands.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/link_constants.h"
#include "device/platform/linux_config.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_environment.h"
#include "tests/sim/sim_hid.h"

#include <QByteArray>
#include <QCoreApplication>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

void openOverHid(benchmark::State &state)
{
    SimDevice device;
    SimEnvironment machine;
    machine.attachHid(device);
    for (auto _ : state)
        benchmark::DoNotOptimize(openDevice());
}
BENCHMARK(openOverHid)->Unit(benchmark::kMillisecond);

// The Part's ceiling: four 100 ms time-outs.
void openSilentHid(benchmark::State &state)
{
    SimDevice device;
    device.setSilent(true);
    SimEnvironment machine;
    machine.attachHid(device);
    for (auto _ : state)
        benchmark::DoNotOptimize(openDevice());
}
BENCHMARK(openSilentHid)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr uint32_t kBlockAddress = 0x08004000u;

// One report out and its answer back, as hidraw would move it, with nothing of
// the client around it.
void bareExchange(int link, const QByteArray &report)
{
    uint8_t reply[SimDevice::kReportSize];
    if (::write(link, report.constData(), size_t(report.size())) != report.size())
        return;
    pollfd entry{link, POLLIN, 0};
    if (::poll(&entry, 1, kHidTimeoutMs) == 1)
        benchmark::DoNotOptimize(::read(link, reply, sizeof reply));
}

// Client CPU of one checksum request and its reply through cmdBlockCrc, against
// the same 65-byte report written, polled for and read over a link of its own
// to the same simulated device. Thread CPU, so the simulator's threads are out.
void hidExchange(benchmark::State &state)
{
    SimDevice device;
    device.setMode(SimDevice::Mode::Bootloader);
    SimEnvironment machine;
    SimHid &hid = machine.attachHid(device);
    if (!openDevice()) {
        state.SkipWithError("the simulated device did not open");
        return;
    }
    // The hook that lengthens time-outs for a loaded test machine is the
    // simulator's, but it runs on the client's thread; the device answers in
    // microseconds, well within the real time-out.
    platform::linuxConfig().hidWaitMs = nullptr;
    device.clearRecords();
    cmdBlockCrc(kBlockAddress);
    const QByteArray wireReport = QByteArray(1, '\0') + device.hidRequests().value(0);
    const int link = hid.open();

    constexpr int kBatch = 64;
    Samples batches;
    for (auto _ : state) {
        const int64_t start = threadCpuNs();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(cmdBlockCrc(kBlockAddress));
        const int64_t middle = threadCpuNs();
        for (int i = 0; i < kBatch; ++i)
            bareExchange(link, wireReport);
        batches.add(middle - start, threadCpuNs() - middle);
        device.clearRecords();   // the device's log of requests would grow without end
    }
    ::close(link);
    report(state, {"HID exchange (cmdBlockCrc), client thread CPU", batches.client() / 1e3 / kBatch,
                   batches.floor() / 1e3 / kBatch, "us", "bare write/poll/read of one report"});
}
BENCHMARK(hidExchange)->Unit(benchmark::kMicrosecond);

void programBlock(benchmark::State &state, bool overDrive)
{
    SimDevice device;
    device.setMode(SimDevice::Mode::Bootloader);
    SimEnvironment machine;
    if (overDrive) {
        if (!SimEnvironment::drivesAvailable() || !machine.mountDrive(device, QStringLiteral("DUMPER"))) {
            state.SkipWithError("FUSE is not available here");
            return;
        }
    } else {
        machine.attachHid(device);
    }
    openDevice();
    std::vector<uint8_t> block(1024, 0x5A);
    for (auto _ : state) {
        cmdEraseBlock(kBlockAddress);
        cmdWriteData(kBlockAddress, block.data(), static_cast<uint32_t>(block.size()));
        benchmark::DoNotOptimize(cmdBlockCrc(kBlockAddress));
        state.PauseTiming();
        device.clearRecords();
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(programBlock, hid, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(programBlock, drive, true)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}

// What one device exchange costs through the real channels, against the
// simulated dumper: an open, and programming one firmware block, over each
// transport; and the checksum the reading engines compute per saved file.

#include "device/device_commands.h"
#include "device/device_state.h"
#include "operations/crc32.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_environment.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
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
        cmdEraseBlock(0x08004000u);
        cmdWriteData(0x08004000u, block.data(), static_cast<uint32_t>(block.size()));
        benchmark::DoNotOptimize(cmdBlockCrc(0x08004000u));
    }
}
BENCHMARK_CAPTURE(programBlock, hid, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(programBlock, drive, true)->Unit(benchmark::kMillisecond);

void crc32OfDump(benchmark::State &state)
{
    const QByteArray dump(static_cast<int>(state.range(0)), '\x33');
    for (auto _ : state)
        benchmark::DoNotOptimize(calcCrc32(reinterpret_cast<const unsigned char *>(dump.constData()),
                                           static_cast<uint32_t>(dump.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(crc32OfDump)->Arg(8 << 20)->Arg(64 << 20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

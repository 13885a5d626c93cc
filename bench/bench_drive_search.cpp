// The drive search on a machine with many mounts, no dumper attached, so every
// mount is looked at. Its floor is what the search cannot do without: reading
// mountinfo once and one removable flag per mount.

#include "bench/floors.h"
#include "device/drive_channel.h"
#include "device/platform/linux_config.h"
#include "device/platform/linux_parsers.h"
#include "tests/sim/sim_environment.h"

#include <QCoreApplication>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

size_t readAll(const std::string &path, std::vector<char> &buffer)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t total = 0;
    for (;;) {
        if (buffer.size() < total + 4096)
            buffer.resize(2 * buffer.size() + 4096);
        const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (got <= 0)
            break;
        total += size_t(got);
    }
    ::close(fd);
    return total;
}

// The removable flag of every mount the list names, worked out before the
// timed part.
std::vector<std::string> flagPaths()
{
    const platform::LinuxConfig &config = platform::linuxConfig();
    std::vector<char> text;
    const size_t length = readAll(config.mountInfo, text);
    std::istringstream lines(std::string(text.data(), length));
    std::vector<std::string> paths;
    std::string line;
    while (std::getline(lines, line)) {
        platform::parse::MountEntry entry;
        if (platform::parse::mountInfoLine(line, entry))
            paths.push_back(config.sysRoot + "/dev/block/" + std::to_string(entry.major) + ":"
                            + std::to_string(entry.minor) + "/removable");
    }
    return paths;
}

void driveSearch(benchmark::State &state)
{
    const int extraMounts = int(state.range(0));
    SimEnvironment machine;
    if (!machine.addFixedMounts(extraMounts)) {
        state.SkipWithError(machine.errorString().toUtf8().constData());
        return;
    }
    const std::vector<std::string> flags = flagPaths();
    if (flags.size() != size_t(extraMounts) + 1) {   // the system's root and ours
        state.SkipWithError("the fixture's mountinfo does not list every mount");
        return;
    }
    const std::string mountInfo = platform::linuxConfig().mountInfo;
    std::vector<char> buffer;
    Samples runs;
    for (auto _ : state) {
        const int64_t start = threadCpuNs();
        benchmark::DoNotOptimize(findDeviceDrive());
        const int64_t middle = threadCpuNs();
        benchmark::DoNotOptimize(readAll(mountInfo, buffer));
        for (const std::string &flag : flags)
            benchmark::DoNotOptimize(readAll(flag, buffer));
        runs.add(middle - start, threadCpuNs() - middle);
    }
    report(state, {"drive search, " + std::to_string(extraMounts) + " extra mounts, client thread CPU",
                   runs.client() / 1e6, runs.floor() / 1e6, "ms", extraMounts ? "at most 2x" : ""});
}
// Long enough for a few runs at 20,000 mounts, so the median means something.
BENCHMARK(driveSearch)->Arg(0)->Arg(1000)->Arg(20000)->MinTime(3.0)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}

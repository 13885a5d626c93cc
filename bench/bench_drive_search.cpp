// The drive search on a machine with many mounts, no dumper attached, so every
// mount is looked at. Its floor is what the search cannot do without, written
// here apart from the client: read mountinfo once, split its fields, hash the
// roots, and read the removable flag of each distinct block device once.

#include "bench/floors.h"
#include "device/drive_channel.h"
#include "device/platform/linux_config.h"
#include "tests/sim/sim_environment.h"

#include <QCoreApplication>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

enum class MountKind { FixedDisks, BindsOfOneDisk, Tmpfs };

bool addMounts(SimEnvironment &machine, int count, MountKind kind)
{
    switch (kind) {
    case MountKind::FixedDisks:
        return machine.addFixedMounts(count);
    case MountKind::BindsOfOneDisk:
        return machine.addBindMounts(count);
    case MountKind::Tmpfs:
        return machine.addTmpfsMounts(count);
    }
    return false;
}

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

// A sysfs flag is a digit and a new line: one read.
char readFlag(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char digit = 0;
    if (::read(fd, &digit, 1) != 1)
        digit = 0;
    ::close(fd);
    return digit;
}

unsigned decimal(std::string_view text)
{
    unsigned value = 0;
    for (const char c : text)
        value = value * 10 + unsigned(c - '0');
    return value;
}

struct FloorResult {
    size_t mounts = 0;
    size_t flagsRead = 0;
};

// Fields 3 (MAJ:MIN) and 5 (mount point) of each line; the roots go into a
// hash map, each block device's flag is read the first time it shows up.
FloorResult floorSearch(const std::string &mountInfo, const std::string &blockDir, std::vector<char> &text)
{
    FloorResult result;
    const size_t length = readAll(mountInfo, text);
    std::unordered_map<std::string_view, size_t> roots;
    std::unordered_set<dev_t> devices;
    const char *at = text.data();
    const char *const end = at + length;
    while (at < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
        if (!lineEnd)
            lineEnd = end;
        std::string_view fields[5];
        int count = 0;
        for (const char *field = at; count < 5 && field <= lineEnd;) {
            const char *blank = static_cast<const char *>(std::memchr(field, ' ', size_t(lineEnd - field)));
            const char *fieldEnd = blank ? blank : lineEnd;
            fields[count++] = std::string_view(field, size_t(fieldEnd - field));
            field = fieldEnd + 1;
        }
        at = lineEnd + 1;
        if (count < 5)
            continue;
        const size_t colon = fields[2].find(':');
        const unsigned major = decimal(fields[2].substr(0, colon));
        const unsigned minor = decimal(fields[2].substr(colon + 1));
        roots[fields[4]] = result.mounts++;
        if (major != 0 && devices.insert(makedev(major, minor)).second) {
            benchmark::DoNotOptimize(readFlag(blockDir + std::string(fields[2]) + "/removable"));
            ++result.flagsRead;
        }
    }
    benchmark::DoNotOptimize(roots.size());
    return result;
}

const char *kindName(MountKind kind)
{
    switch (kind) {
    case MountKind::FixedDisks:
        return "fixed disks";
    case MountKind::BindsOfOneDisk:
        return "bind mounts";
    case MountKind::Tmpfs:
        return "tmpfs mounts";
    }
    return "";
}

void driveSearch(benchmark::State &state)
{
    const int extraMounts = int(state.range(0));
    const auto kind = MountKind(state.range(1));
    SimEnvironment machine;
    if (!addMounts(machine, extraMounts, kind)) {
        state.SkipWithError(machine.errorString().toUtf8().constData());
        return;
    }
    const platform::LinuxConfig &config = platform::linuxConfig();
    const std::string blockDir = config.sysRoot + "/dev/block/";
    std::vector<char> text;
    if (floorSearch(config.mountInfo, blockDir, text).mounts < size_t(extraMounts) + 1) {
        state.SkipWithError("the fixture's mountinfo does not list every mount");
        return;
    }
    Samples runs;
    for (auto _ : state) {
        const int64_t start = threadCpuNs();
        benchmark::DoNotOptimize(findDeviceDrive());
        const int64_t middle = threadCpuNs();
        benchmark::DoNotOptimize(floorSearch(config.mountInfo, blockDir, text));
        runs.add(middle - start, threadCpuNs() - middle);
    }
    const std::string name = extraMounts ? std::to_string(extraMounts) + " extra " + kindName(kind) : "no extra mounts";
    report(state, {"drive search, " + name + ", client thread CPU", runs.client() / 1e6, runs.floor() / 1e6, "ms",
                   extraMounts ? "at most 2x" : ""});
}
// Long enough for a few runs at 20,000 mounts, so the median means something.
BENCHMARK(driveSearch)
    ->Args({0, int(MountKind::FixedDisks)})
    ->Args({1000, int(MountKind::FixedDisks)})
    ->Args({20000, int(MountKind::FixedDisks)})
    ->Args({1000, int(MountKind::BindsOfOneDisk)})
    ->Args({20000, int(MountKind::BindsOfOneDisk)})
    ->Args({1000, int(MountKind::Tmpfs)})
    ->Args({20000, int(MountKind::Tmpfs)})
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}

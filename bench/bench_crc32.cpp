// The checksum the reading engines compute per saved file, beside zlib's own
// crc32 that it wraps, on one block and on a dump-sized buffer.

#include "bench/floors.h"
#include "operations/crc32.h"

#include <QByteArray>
#include <algorithm>
#include <string>
#include <zlib.h>

namespace {

void crc32AgainstZlib(benchmark::State &state)
{
    const int64_t bytes = state.range(0);
    const QByteArray data(int(bytes), '\x33');
    const auto *begin = reinterpret_cast<const unsigned char *>(data.constData());
    // Enough calls per reading that the thread clock's own cost disappears.
    const int64_t batch = std::max<int64_t>(1, (1 << 20) / bytes);
    Samples batches;
    for (auto _ : state) {
        const int64_t start = threadCpuNs();
        for (int64_t i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(calcCrc32(begin, uint32_t(bytes)));
        const int64_t middle = threadCpuNs();
        for (int64_t i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(crc32(0L, begin, uInt(bytes)));
        batches.add(middle - start, threadCpuNs() - middle);
    }
    state.SetBytesProcessed(state.iterations() * batch * bytes * 2);
    const std::string size = bytes >= (1 << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
    report(state, {"calcCrc32 of " + size + " against zlib crc32", batches.client() / 1e3 / double(batch),
                   batches.floor() / 1e3 / double(batch), "us", "equal"});
}
BENCHMARK(crc32AgainstZlib)->Arg(1 << 10)->Arg(8 << 20);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}

#include "bench/floors.h"

#include <cstdio>
#include <time.h>
#include <vector>

namespace {

std::vector<Figure> &table()
{
    static std::vector<Figure> figures;
    return figures;
}

} // namespace

int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void report(benchmark::State &state, const Figure &figure)
{
    state.counters[figure.unit] = figure.value;
    if (figure.floor > 0) {
        state.counters["floor_" + figure.unit] = figure.floor;
        state.counters["ratio"] = figure.value / figure.floor;
    }
    for (Figure &known : table()) {
        if (known.name == figure.name) {
            known = figure;
            return;
        }
    }
    table().push_back(figure);
}

int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (table().empty())
        return 0;
    std::printf("\n%-64s %14s %14s %7s  %s\n", "figure", "value", "floor", "ratio", "goal");
    for (const Figure &f : table()) {
        char value[32];
        char floor[32] = "-";
        char ratio[16] = "-";
        std::snprintf(value, sizeof value, "%.3f %s", f.value, f.unit.c_str());
        if (f.floor > 0) {
            std::snprintf(floor, sizeof floor, "%.3f %s", f.floor, f.unit.c_str());
            std::snprintf(ratio, sizeof ratio, "%.2f", f.value / f.floor);
        }
        std::printf("%-64s %14s %14s %7s  %s\n", f.name.c_str(), value, floor, ratio, f.goal.c_str());
    }
    return 0;
}

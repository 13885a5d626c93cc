/*
 * Keeps the benchmark figures in one process-wide table. report puts each figure's value, floor
 * and ratio on the running benchmark's counters and stores it by name, and runBenchmarks runs the
 * selected benchmarks before printing that table. Samples keeps the client and floor cost of each
 * iteration and gives their medians.
 */
#include "bench/floors.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::vector<Figure> &table()
{
    static std::vector<Figure> figures;
    return figures;
}

// Takes the values by copy because nth_element reorders them; for an even count it returns the
// upper middle, so {1, 2, 3, 4} gives 3, and an empty set gives 0.
double median(std::vector<int64_t> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + long(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return double(*middle);
}

} // namespace

void Samples::add(int64_t clientNs, int64_t floorNs)
{
    client_.push_back(clientNs);
    floor_.push_back(floorNs);
}

double Samples::client() const { return median(client_); }
double Samples::floor() const { return median(floor_); }

void report(benchmark::State &state, const Figure &figure, const std::string &key)
{
    const std::string prefix = key.empty() ? std::string() : key + "_";
    state.counters[prefix + figure.unit] = figure.value;
    // A floor of 0 means the figure has a goal only, so no floor or ratio counter is set and
    // nothing is divided by zero.
    if (figure.floor > 0) {
        state.counters[prefix + "floor_" + figure.unit] = figure.floor;
        state.counters[prefix + "ratio"] = figure.value / figure.floor;
    }
    // Matching by name keeps one row per figure when a benchmark runs again.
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
    // Leftover arguments end the program with 1 before any benchmark runs.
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

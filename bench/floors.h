#pragma once
// Every figure of the benchmarks stands beside its floor: the same work done
// with nothing but bare system calls (or the library the client wraps),
// measured in the same run. The pairs are shown as counters on the
// benchmark's own line and again as one table at the end.

#include "tests/support/thread_cpu_clock.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

// Per-iteration costs of the client and of its floor, in ns. Medians, as other
// work on a shared machine lands on single iterations.
class Samples {
public:
    void add(int64_t clientNs, int64_t floorNs);
    double client() const;
    double floor() const;

private:
    std::vector<int64_t> client_;
    std::vector<int64_t> floor_;
};

struct Figure {
    std::string name;
    double value = 0;     // in unit
    double floor = 0;     // in unit; 0: the figure has a goal only
    std::string unit;
    std::string goal;     // what it should stay within, in words
};

// Puts the figure on the benchmark's line, its counters named after key, and
// into the table; a later run of the same benchmark replaces it.
void report(benchmark::State &state, const Figure &figure, const std::string &key = "");

// Runs the benchmarks the command line selects, then prints the table.
int runBenchmarks(int argc, char **argv);

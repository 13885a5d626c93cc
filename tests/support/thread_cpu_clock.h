#pragma once
// CPU time of the calling thread alone, in ns: the simulator's service threads
// and any other thread of the process are not in it, so a measurement on a
// busy machine shows the work of the code under test.

#include <cstdint>
#include <time.h>

inline int64_t threadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

#include "app/process_end.h"

#include "app/worker_keeper.h"

#include <cstdio>
#include <cstdlib>

void endProcessIfWorkersRun(int result)
{
    if (!anyWorkerRunning())
        return;
    // A firmware update cannot be stopped; _Exit leaves the worker's objects
    // (and the toolkit's) in place until the process is gone.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}

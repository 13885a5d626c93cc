#pragma once
// The end of the process when the window has gone while a worker still runs.

// If a worker thread still runs, ends the process at once with result: no
// static destructor or exit handler may pull objects away from under it.
// Returns only when no worker runs.
void endProcessIfWorkersRun(int result);

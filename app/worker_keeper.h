#pragma once
// Worker objects outlive the window that made them: a firmware update cannot be
// stopped, so nothing may destroy a worker that might still run.

class QThread;

// Keeps the object alive, and reachable, until the process ends.
void keepWorkerForLife(QThread *worker);
// True while any kept worker's thread still runs.
bool anyWorkerRunning();

#include "app/worker_keeper.h"

#include <QThread>
#include <vector>

namespace {

// Never released: running workers may be using these objects while the
// process goes down.
std::vector<QThread *> &keptWorkers()
{
    static auto *workers = new std::vector<QThread *>;
    return *workers;
}

} // namespace

void keepWorkerForLife(QThread *worker)
{
    keptWorkers().push_back(worker);
}

bool anyWorkerRunning()
{
    for (QThread *worker : keptWorkers()) {
        if (worker->isRunning())
            return true;
    }
    return false;
}

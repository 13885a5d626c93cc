#pragma once
// What every run shares: how it reports, and the frame around its own steps.

#include "operations/routines.h"

#include <QString>
#include <atomic>
#include <functional>

// The signals of a worker, as an interface so that engines run without a thread.
class RunReporter {
public:
    virtual ~RunReporter() = default;
    virtual void msg(const QString &text) = 0;
    virtual void ok(const QString &text) = 0;
    virtual void err(const QString &text) = 0;
    virtual void setProgress(int ile, int max) = 0;
    virtual void finished(int result) = 0;
    // The worker class's translation function.
    virtual QString translate(const char *text) const = 0;
};

struct RunContext {
    RunReporter &report;
    std::atomic<int32_t> &stopFlag;

    bool stopRequested() const { return stopFlag.load() != 0; }
};

// What the init routine's result means to the engine.
enum class InitResult {
    ChunkSize,     // cartridge engines: bytes per chunk, 0 refuses
    FirmwareBytes, // firmware update: bytes to send, 0 nothing to do, below 0 no update possible
};

// The body gets the init routine's result and answers success or failure;
// it never emits the final progress or the result itself.
using RunBody = std::function<bool(int32_t initResult)>;

// Clears the stop flag, refuses a run that lacks a routine, calls init and the
// body, and ends every way out with set_progress(1, 1) and exactly one result.
void runFrame(RunContext &context, bool routinesPresent, InitRoutine init, InitResult meaning,
              const RunBody &body);

/*
 * Gives each of the five worker classes its cancel slot and its run(). Each run() builds a
 * ThreadReporter bound to its own thread object, wraps it with the shared stopFlag in a
 * RunContext, and hands the fields the requester filled to one engine. canceled() stores 1 in
 * stopFlag, and the engine receives that flag through the context.
 */
#include "operations/worker_threads.h"

#include "operations/flash_engine.h"
#include "operations/reading_engine.h"
#include "operations/save_write_engine.h"
#include "operations/thread_reporter.h"
#include "operations/update_engine.h"

// The objects stay on the thread that made them; only run() executes on
// the worker, and it reads the fields that the requester wrote before start().

DumpThread::DumpThread() = default;
ReadThread::ReadThread() = default;
FlashThread::FlashThread() = default;
SRAMThread::SRAMThread() = default;
UpdateThread::UpdateThread() = default;

// Stores 1 rather than toggling, so a repeated cancel leaves the flag as the first one did.
void DumpThread::canceled() { stopFlag.store(1); }
void ReadThread::canceled() { stopFlag.store(1); }
void FlashThread::canceled() { stopFlag.store(1); }
void SRAMThread::canceled() { stopFlag.store(1); }
void UpdateThread::canceled() { stopFlag.store(1); }

void DumpThread::run()
{
    ThreadReporter<DumpThread> reporter(*this);
    RunContext context{reporter, stopFlag};
    // Dump and save read share one engine and one field set; only the text set passed here tells
    // them apart.
    runReadingEngine({fileName, size, init, read}, kDumpTexts, context);
}

void ReadThread::run()
{
    ThreadReporter<ReadThread> reporter(*this);
    RunContext context{reporter, stopFlag};
    runReadingEngine({fileName, size, init, read}, kSaveReadTexts, context);
}

void FlashThread::run()
{
    ThreadReporter<FlashThread> reporter(*this);
    RunContext context{reporter, stopFlag};
    runFlashEngine({fileName, verify, init, read, write}, context);
}

void SRAMThread::run()
{
    ThreadReporter<SRAMThread> reporter(*this);
    RunContext context{reporter, stopFlag};
    runSaveWriteEngine({fileName, size, verify, init, read, write}, context);
}

void UpdateThread::run()
{
    ThreadReporter<UpdateThread> reporter(*this);
    RunContext context{reporter, stopFlag};
    // Update takes no file name or size, only the init routine and the block routine.
    runUpdateEngine({init, block}, context);
}

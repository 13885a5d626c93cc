#pragma once
// Dump and Read: cartridge memory, chunk by chunk, into one PC file.

#include "operations/run_frame.h"

struct ReadingJob {
    QString fileName;
    int32_t size;
    InitRoutine init;
    TransferRoutine read;
};

// The lines by which Dump and Read differ.
struct ReadingTexts {
    const char *start;    // followed by the file name
    const char *finished; // translated
};

extern const ReadingTexts kDumpTexts;
extern const ReadingTexts kSaveReadTexts;

void runReadingEngine(const ReadingJob &job, const ReadingTexts &texts, RunContext &context);

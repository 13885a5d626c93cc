#pragma once
// Write: a PC save file into the cartridge's save memory, then the read-back.

#include "operations/run_frame.h"

struct SaveWriteJob {
    QString fileName;
    int32_t size;
    int32_t verify; // nonzero (-1 included): read back and compare
    InitRoutine init;
    TransferRoutine read;
    TransferRoutine write;
};

void runSaveWriteEngine(const SaveWriteJob &job, RunContext &context);

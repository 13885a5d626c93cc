#pragma once
// Update: the device firmware, block by block, through the record's routines.

#include "device/firmware_update.h"
#include "operations/run_frame.h"

struct UpdateJob {
    InitRoutine init;
    TransferRoutine block;
};

void runUpdateEngine(const UpdateJob &job, RunContext &context);

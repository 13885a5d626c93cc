#pragma once
// Update: the device firmware, block by block, through the record's routines.

#include "operations/run_frame.h"

struct UpdateJob {
    InitRoutine init;
    TransferRoutine block;
};

// Operation codes of the block routine.
constexpr int32_t kUpdateConfirmBootloader = 0;
constexpr int32_t kUpdateEraseBlock = 1;
constexpr int32_t kUpdateFinish = 2;
constexpr int32_t kUpdateProgramBlock = 1024;
constexpr int32_t kUpdateBlockBytes = 1024;

void runUpdateEngine(const UpdateJob &job, RunContext &context);

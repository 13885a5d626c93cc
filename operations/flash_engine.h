#pragma once
// Flash: a PC ROM file into a rewritable flash cartridge: capacity, erase,
// programming, then the read-back.

#include "operations/run_frame.h"

struct FlashJob {
    QString fileName;
    int32_t verify; // nonzero (-1 included): read back and compare
    InitRoutine init;
    TransferRoutine read;
    TransferRoutine write;
};

// Cartridge addresses from here upward select the erase calls.
constexpr uint32_t kFlashEraseAddress = 0x10000000;
constexpr uint32_t kFlashSectorBytes = 0x20000;
// Above this capacity a small ROM is erased sector by sector.
constexpr uint32_t kWholeChipEraseUpTo = 0x1000000;
constexpr int32_t kEraseStatusBytes = 1024;
constexpr unsigned char kEraseDone = 0xFF;

void runFlashEngine(const FlashJob &job, RunContext &context);

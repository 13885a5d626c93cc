#pragma once
// The chunked loops that several engines share. Each tests the stop flag
// after every chunk and returns false when the run must end.

#include "operations/run_frame.h"

#include <cstdint>

// Reads length bytes into buffer, chunk by chunk. False: stopped.
bool readChunks(RunContext &context, TransferRoutine read, unsigned char *buffer, int64_t length,
                int32_t chunk);

// Writes length bytes from source. False: stopped, or a chunk refused, which
// gets the red line refusedText followed by its offset.
bool writeChunks(RunContext &context, TransferRoutine write, const unsigned char *source, int64_t length,
                 int32_t chunk, const char *refusedText);

// Reads back and compares against reference, reporting every differing chunk
// and the verdict. False: a difference, stopped, or no memory.
bool readBackChunks(RunContext &context, TransferRoutine read, const unsigned char *reference, int64_t length,
                    int32_t chunk);

// Progress takes int; a value past its range stays at the top.
int progressValue(int64_t value);

QString outOfMemoryText(const RunReporter &report);

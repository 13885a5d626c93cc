/*
 * Runs a transfer routine over a buffer in fixed-size chunks to read, write, or read back and
 * compare, updating the progress bar after each chunk and ending early on a stop request. Offsets
 * reach the routine as 32-bit values, and the last chunk is shortened to what remains.
 */
#include "operations/chunk_loops.h"

#include "operations/texts.h"
#include "operations/zeroed_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The bytes left from offset, capped at chunk: length 2500, chunk 1024 and offset 2048 give 452.
int32_t chunkLength(int64_t offset, int64_t length, int32_t chunk)
{
    return static_cast<int32_t>(std::min<int64_t>(chunk, length - offset));
}

} // namespace

int progressValue(int64_t value)
{
    return static_cast<int>(std::min<int64_t>(value, INT_MAX));
}

QString outOfMemoryText(const RunReporter &report)
{
    return report.translate("Not enough memory.");
}

bool readChunks(RunContext &context, TransferRoutine read, unsigned char *buffer, int64_t length,
                int32_t chunk)
{
    const int max = progressValue(length);
    for (int64_t offset = 0; offset < length;) {
        read(static_cast<int32_t>(offset), buffer + offset, chunkLength(offset, length, chunk));
        offset += chunk;
        // The end of the chunk as if it were whole: the last value may pass max.
        context.report.setProgress(progressValue(offset), max);
        if (context.stopRequested())
            return false;
    }
    return true;
}

bool writeChunks(RunContext &context, TransferRoutine write, const unsigned char *source, int64_t length,
                 int32_t chunk, const char *refusedText)
{
    const int max = progressValue(length);
    for (int64_t offset = 0; offset < length; offset += chunk) {
        // The routine takes a mutable pointer but only reads through it.
        const int32_t result = write(static_cast<int32_t>(offset), const_cast<unsigned char *>(source + offset),
                                     chunkLength(offset, length, chunk));
        context.report.setProgress(progressValue(offset + chunk), max);
        // A stop wins over a refused chunk.
        if (context.stopRequested())
            return false;
        if (result == 0) {
            // The refused chunk's offset follows the caller's text, for example "Flash error :
            // 4096"; later chunks are not attempted.
            context.report.err(concatText(refusedText, QString::number(offset)));
            return false;
        }
    }
    return true;
}

bool readBackChunks(RunContext &context, TransferRoutine read, const unsigned char *reference, int64_t length,
                    int32_t chunk)
{
    RunReporter &report = context.report;
    report.ok(report.translate("Check writen...."));
    // One chunk-sized scratch buffer serves every read, so only the shorter last chunk compares
    // fewer bytes.
    ZeroedBuffer compare(static_cast<std::size_t>(chunk));
    if (!compare.allocated()) {
        report.err(outOfMemoryText(report));
        return false;
    }
    // Resets the bar before the read-back starts its own run of values.
    report.setProgress(0, 1);
    const int max = progressValue(length);
    bool failed = false;
    for (int64_t offset = 0; offset < length; offset += chunk) {
        const int32_t bytes = chunkLength(offset, length, chunk);
        // Reads into the scratch buffer, never into reference, so the bytes that were written stay
        // the yardstick for every chunk.
        read(static_cast<int32_t>(offset), compare.data(), bytes);
        report.setProgress(progressValue(offset + chunk), max);
        // A difference does not end the read-back: every bad chunk gets its line.
        if (std::memcmp(compare.data(), reference + offset, static_cast<std::size_t>(bytes)) != 0) {
            failed = true;
            report.err(concatText("Check error : ", QString::number(offset)));
        }
        // A stop after a difference returns false without printing the final verdict line.
        if (context.stopRequested())
            return false;
    }
    if (failed)
        report.err(report.translate("Check failure."));
    else
        report.msg(report.translate("Check success."));
    return !failed;
}

/*
 * Flashes a PC ROM file into a rewritable cartridge through the job's routines. A zero-length
 * write at address 0 answers the capacity. Then either sectors or the whole chip are erased, the
 * file's bytes are written in chunks and, unless verify is zero, read back and compared. runFrame
 * supplies the chunk size from init and the stop flag.
 */
#include "operations/flash_engine.h"

#include "operations/chunk_loops.h"
#include "operations/engine_timing.h"
#include "operations/texts.h"
#include "operations/transfer_setup.h"
#include "operations/wait_ms.h"

#include <algorithm>

namespace {

int32_t asAddress(uint32_t address)
{
    return static_cast<int32_t>(address);
}

QString eraseEstimateText(uint32_t seconds)
{
    return concatText("Erase cartridge need about ", QString::number(seconds)) + QLatin1Char('s');
}

bool eraseSectors(const FlashJob &job, RunReporter &report, uint32_t romLength)
{
    // About one second per 64 KiB of ROM: a 3 MiB ROM gives 48 s.
    report.msg(eraseEstimateText(romLength / 65536));
    // Whole sectors only: a partial last sector takes the value past the maximum.
    const int max = progressValue(romLength / kFlashSectorBytes);
    for (uint64_t offset = 0; offset < romLength; offset += kFlashSectorBytes) {
        // Each sector erase is a one-byte write with no data at kFlashEraseAddress plus the
        // sector's offset, and a zero answer ends the whole erase.
        if (job.write(asAddress(static_cast<uint32_t>(kFlashEraseAddress + offset)), nullptr, 1) == 0) {
            report.err(report.translate("Erase error."));
            return false;
        }
        report.setProgress(progressValue(offset / kFlashSectorBytes + 1), max);
    }
    return true;
}

bool eraseWholeChip(const FlashJob &job, RunReporter &report, uint32_t capacity)
{
    // Its answer is not checked: only the polled status decides the outcome.
    job.write(0, nullptr, 1);
    // About one second per 64 KiB; the first budget is also the bar's maximum.
    uint32_t budget = capacity >> 16;
    const int max = progressValue(budget);
    report.msg(eraseEstimateText(budget));
    report.setProgress(0, 1);
    unsigned char status[kEraseStatusBytes] = {};
    waitMs(kEraseStatusWaitMs);
    job.read(asAddress(kFlashEraseAddress), status, kEraseStatusBytes);
    // Polls until the first status byte reads kEraseDone or the budget runs out: a 32 MiB
    // cartridge allows 512 further polls, one second apart, after the first read.
    for (int polls = 1; status[0] != kEraseDone && budget > 0; ++polls) {
        report.setProgress(polls, max);
        --budget;
        waitMs(kEraseStatusWaitMs);
        job.read(asAddress(kFlashEraseAddress), status, kEraseStatusBytes);
    }
    if (status[0] != kEraseDone) {
        report.err(report.translate("Erase flash cartridge error."));
        return false;
    }
    return true;
}

bool flashRom(const FlashJob &job, RunContext &context, int32_t chunk)
{
    RunReporter &report = context.report;
    report.ok(QStringLiteral("Check flash cartridge..."));
    const int32_t answer = job.write(0, nullptr, 0);
    if (answer == 0) {
        report.err(report.translate("Check flash cartridge error."));
        return false;
    }
    report.msg(QString::asprintf("Find %d bytes flash cartridge.", answer));
    const uint32_t capacity = static_cast<uint32_t>(answer);
    TransferSetup rom;   // a capacity is never negative: no size line here
    if (!rom.prepare(report, capacity, job.fileName))
        return false;
    const PcPath &path = rom.path();
    report.ok(concatText("Start flash rom to cartridge from file:", job.fileName.toHtmlEscaped()));
    report.msg(QStringLiteral("Read rom file..."));
    // A file longer than the cartridge gives its first capacity bytes.
    const uint32_t romLength = std::min(readFileAt(path.units(), rom.data(), answer, 0), capacity);
    if (romLength == 0) {
        report.err(QStringLiteral("Read save file failure..."));
        return false;
    }
    report.msg(QString::asprintf("Read rom (%d Bytes)success.", static_cast<int>(romLength)));

    report.ok(QStringLiteral("Erase flash cartridge..."));
    // Sector erase only when the ROM fills at most half of a cartridge larger than 16 MiB: a 4 MiB
    // ROM on 32 MiB erases 32 sectors, while the same ROM on 16 MiB erases the whole chip.
    const bool bySector = uint64_t(romLength) * 2 <= capacity && capacity > kWholeChipEraseUpTo;
    if (!(bySector ? eraseSectors(job, report, romLength) : eraseWholeChip(job, report, capacity)))
        return false;
    report.msg(QStringLiteral("Erase finish."));
    report.msg(QStringLiteral("Flash rom data to cartridge..."));
    report.setProgress(0, 1);
    // Only romLength bytes are programmed, and the rest of the cartridge is not written.
    if (!writeChunks(context, job.write, rom.data(), romLength, chunk, "Flash error : "))
        return false;
    report.msg(report.translate("Flash finished."));
    if (job.verify == 0)
        return true;
    // Compares against the same buffer that was written.
    return readBackChunks(context, job.read, rom.data(), romLength, chunk);
}

} // namespace

void runFlashEngine(const FlashJob &job, RunContext &context)
{
    // read too: the whole-chip erase and the read-back call it, and a missing
    // one would only show after the cartridge had been erased.
    runFrame(context, job.init && job.write && job.read, job.init, InitResult::ChunkSize,
             [&](int32_t chunk) { return flashRom(job, context, chunk); });
}

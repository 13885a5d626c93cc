/*
 * Dump and Read share one path. runFrame calls init, whose positive result is the chunk size.
 * readIntoFile then fills a zeroed buffer from the cartridge chunk by chunk, takes its CRC32 and
 * hands the whole buffer to writeWholeFile in one call. Any failure returns false, which runFrame
 * reports as result 0.
 */
#include "operations/reading_engine.h"

#include "operations/chunk_loops.h"
#include "operations/crc32.h"
#include "operations/texts.h"
#include "operations/transfer_setup.h"

const ReadingTexts kDumpTexts{"Start dump rom to file:", "Dump finished."};
const ReadingTexts kSaveReadTexts{"Start read save to file:", "Read finished."};

namespace {

bool readIntoFile(const ReadingJob &job, const ReadingTexts &texts, RunContext &context, int32_t chunk)
{
    RunReporter &report = context.report;
    TransferSetup buffer;
    if (!buffer.prepare(report, job.size, job.fileName))
        return false;
    const PcPath &path = buffer.path();
    report.ok(concatText(texts.start, job.fileName.toHtmlEscaped()));
    report.setProgress(0, 1);
    // A failed or stopped read returns here, before writeWholeFile, so the PC file is left as it
    // was.
    if (!readChunks(context, job.read, buffer.data(), job.size, chunk))
        return false;
    report.msg(report.translate(texts.finished));

    const uint32_t crc = calcCrc32(buffer.data(), static_cast<uint32_t>(job.size));
    const uint32_t written = writeWholeFile(path.units(), buffer.data(), job.size);
    // Anything short of the whole transfer is no saved file.
    if (written == 0 || written != static_cast<uint32_t>(job.size)) {
        report.err(concatText("Can not write file :", path.text().toHtmlEscaped()));
        return false;
    }
    report.msg(QString::asprintf("Save file %d Bytes(CRC32:0x%X)", static_cast<int>(written), crc));
    return true;
}

} // namespace

void runReadingEngine(const ReadingJob &job, const ReadingTexts &texts, RunContext &context)
{
    // Both routines must be present; otherwise runFrame reports the run as unsupported without
    // calling init.
    runFrame(context, job.init && job.read, job.init, InitResult::ChunkSize,
             [&](int32_t chunk) { return readIntoFile(job, texts, context, chunk); });
}

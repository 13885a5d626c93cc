/*
 * Write runs the other way. runFrame's init gives the chunk size, and writeSave reads exactly size
 * bytes of the PC file into a zeroed buffer and sends them to the cartridge with writeChunks. When
 * verify is nonzero, it then reads the save back through readBackChunks against that same buffer.
 * A file shorter than size fails before anything reaches the cartridge.
 */
#include "operations/save_write_engine.h"

#include "operations/chunk_loops.h"
#include "operations/texts.h"
#include "operations/transfer_setup.h"

namespace {

bool writeSave(const SaveWriteJob &job, RunContext &context, int32_t chunk)
{
    RunReporter &report = context.report;
    TransferSetup save;
    if (!save.prepare(report, job.size, job.fileName))
        return false;
    const PcPath &path = save.path();
    report.ok(concatText("Start write save to cartridge from file:", job.fileName.toHtmlEscaped()));
    report.msg(QStringLiteral("Read save file..."));
    // A longer file gives exactly size bytes; the rest of it is not used.
    if (readFileAt(path.units(), save.data(), job.size, 0) != static_cast<uint32_t>(job.size)) {
        report.err(QStringLiteral("Read save file failure..."));
        return false;
    }
    report.msg(QStringLiteral("Read save success..."));
    report.msg(QStringLiteral("Write save data to cartridge..."));
    report.setProgress(0, 1);
    if (!writeChunks(context, job.write, save.data(), job.size, chunk, "Write error : "))
        return false;
    report.msg(report.translate("Write finished."));
    // With verify 0 there is no read-back, so success means only that every chunk was written.
    if (job.verify == 0)
        return true;
    return readBackChunks(context, job.read, save.data(), job.size, chunk);
}

} // namespace

void runSaveWriteEngine(const SaveWriteJob &job, RunContext &context)
{
    // Without read the read-back would call through a null pointer.
    const bool present = job.init && job.write && (job.read || job.verify == 0);
    runFrame(context, present, job.init, InitResult::ChunkSize,
             [&](int32_t chunk) { return writeSave(job, context, chunk); });
}

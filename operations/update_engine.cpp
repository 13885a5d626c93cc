#include "operations/update_engine.h"

#include "device/device_state.h"
#include "operations/chunk_loops.h"
#include "operations/engine_timing.h"
#include "operations/texts.h"
#include "operations/wait_ms.h"

namespace {

void tryAgain(RunReporter &report, const char *failure)
{
    report.err(report.translate(failure));
    report.err(report.translate("Please try again."));
}

bool enterBootloader(const UpdateJob &job, RunReporter &report)
{
    report.setProgress(0, 1);
    report.msg(QStringLiteral("Reboot device to bootloader mode..."));
    // updateInit has asked for the reboot; nothing is sent while it happens.
    for (int step = 1; step <= kRebootWaitSteps; ++step) {
        waitMs(kRebootWaitStepMs);
        report.setProgress(2 * step - 1, 2 * kRebootWaitSteps);
    }
    report.setProgress(1, 1);
    if (job.block(0, nullptr, kUpdateConfirmBootloader) == 0) {
        tryAgain(report, "Failed to enter boot mode.");
        return false;
    }
    report.msg(QStringLiteral("Successfully entered boot mode."));
    return true;
}

// One pass of an operation over every block; stops at the first refusal.
bool eachBlock(const UpdateJob &job, RunReporter &report, int32_t count, int32_t operation, const char *line,
               const char *failure)
{
    const int max = count / kUpdateBlockBytes;
    for (int64_t offset = 0; offset < count; offset += kUpdateBlockBytes) {
        if (job.block(static_cast<int32_t>(offset), nullptr, operation) == 0) {
            tryAgain(report, failure);
            return false;
        }
        const int number = static_cast<int>(offset / kUpdateBlockBytes);
        report.msg(concatText(line, QString::number(number)));
        report.setProgress(number, max);
    }
    return true;
}

bool updateFirmware(const UpdateJob &job, RunReporter &report, int32_t count)
{
    // Set by the open that init has just made, on this thread.
    const bool inBootloader = deviceState.inBootMode != 0;
    report.ok(QStringLiteral("Start update firmware."));
    if (!inBootloader && !enterBootloader(job, report))
        return false;

    report.ok(QStringLiteral("Erasing..."));
    report.setProgress(0, 1);
    if (!eachBlock(job, report, count, kUpdateEraseBlock, "Erase ", "Erase failed."))
        return false;
    report.setProgress(1, 1);
    report.msg(QStringLiteral("Successfully erased."));

    report.ok(QStringLiteral("Updating..."));
    report.setProgress(0, 1);
    if (!eachBlock(job, report, count, kUpdateProgramBlock, "Update ", "Update failed."))
        return false;
    report.setProgress(1, 1);
    report.msg(QStringLiteral("Successfully updated."));

    // Back into the application; the blocks are checked, so its answer is not.
    job.block(0, nullptr, kUpdateFinish);
    return true;
}

} // namespace

void runUpdateEngine(const UpdateJob &job, RunContext &context)
{
    // The update cannot be stopped: nothing below reads the stop flag.
    runFrame(context, job.init && job.block, job.init, InitResult::FirmwareBytes,
             [&](int32_t count) { return updateFirmware(job, context.report, count); });
}

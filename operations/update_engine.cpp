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

enum class BlockOrder { Ascending, FirstBlockLast };

// The block that the pass handles at this step of `blocks`.
int blockAt(int step, int blocks, BlockOrder order)
{
    if (order == BlockOrder::Ascending)
        return step;
    return step + 1 < blocks ? step + 1 : 0;
}

// One pass of an operation over every block; stops at the first refusal. The
// bar counts steps, the lines name the block.
bool eachBlock(const UpdateJob &job, RunReporter &report, int32_t count, int32_t operation, BlockOrder order,
               const char *line, const char *failure)
{
    const int max = count / kFirmwareBlockBytes;
    const int blocks = static_cast<int>((int64_t(count) + kFirmwareBlockBytes - 1) / kFirmwareBlockBytes);
    for (int step = 0; step < blocks; ++step) {
        const int number = blockAt(step, blocks, order);
        if (job.block(number * kFirmwareBlockBytes, nullptr, operation) == 0) {
            tryAgain(report, failure);
            return false;
        }
        report.msg(concatText(line, QString::number(number)));
        report.setProgress(step, max);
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
    if (!eachBlock(job, report, count, kUpdateEraseBlock, BlockOrder::Ascending, "Erase ", "Erase failed."))
        return false;
    report.setProgress(1, 1);
    report.msg(QStringLiteral("Successfully erased."));

    report.ok(QStringLiteral("Updating..."));
    report.setProgress(0, 1);
    // The device starts its application from the first block: written last,
    // after every other block has checked out, a cut-off update leaves nothing
    // that would start.
    if (!eachBlock(job, report, count, kUpdateProgramBlock, BlockOrder::FirstBlockLast, "Update ",
                   "Update failed."))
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

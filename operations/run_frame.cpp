#include "operations/run_frame.h"

namespace {

// Returns true when the body may run; otherwise outcome holds the result.
bool acceptInit(RunReporter &report, InitResult meaning, int32_t value, bool &outcome)
{
    outcome = false;
    if (meaning == InitResult::ChunkSize) {
        // A negative chunk would make the loops run backwards for ever.
        if (value > 0)
            return true;
        report.err(report.translate("Device init error."));
        return false;
    }
    if (value > 0)
        return true;
    if (value == 0) {
        report.msg(report.translate("No firmware to update or not need update."));
        outcome = true;
    }
    // Below 0 the update cannot take place: the routine has said why itself.
    return false;
}

} // namespace

void runFrame(RunContext &context, bool routinesPresent, InitRoutine init, InitResult meaning,
              const RunBody &body)
{
    RunReporter &report = context.report;
    context.stopFlag.store(0);
    bool outcome = false;
    if (!routinesPresent) {
        report.err(report.translate("Not support now."));
    } else {
        const int32_t value = init();
        if (acceptInit(report, meaning, value, outcome))
            outcome = body(value);
    }
    report.setProgress(1, 1);
    report.finished(outcome ? 1 : 0);
}

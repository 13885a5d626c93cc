/*
 * Checks a transfer's inputs in a fixed order and reports the first refusal as an error: the size
 * must not be negative, the zeroed buffer must be allocated, and the name must fit a PC path.
 */
#include "operations/transfer_setup.h"

#include "operations/chunk_loops.h"
#include "operations/texts.h"

bool TransferSetup::prepare(RunReporter &report, int64_t size, const QString &fileName)
{
    if (size < 0) {
        report.err(concatText("Invalid size : ", QString::number(size)));
        return false;
    }
    buffer_.emplace(static_cast<std::size_t>(size));
    if (!buffer_->allocated()) {
        report.err(outOfMemoryText(report));
        return false;
    }
    if (!path_.assign(fileName)) {
        report.err(fileNameTooLongText(fileName));
        return false;
    }
    return true;
}

#pragma once
// What every file transfer sets up before it touches the cartridge: a zeroed
// buffer of the transfer's size and the PC path of its file.

#include "operations/pc_path.h"
#include "operations/run_frame.h"
#include "operations/zeroed_buffer.h"

#include <QString>

#include <cstdint>
#include <optional>

class TransferSetup {
public:
    // False after the red line for the first refusal, checked in this order:
    // a negative size, no memory for the buffer, a name too long for a path.
    bool prepare(RunReporter &report, int64_t size, const QString &fileName);

    // Only after prepare() succeeded.
    unsigned char *data() { return buffer_->data(); }
    const PcPath &path() const { return path_; }

private:
    std::optional<ZeroedBuffer> buffer_;   // ZeroedBuffer neither copies nor moves
    PcPath path_;
};

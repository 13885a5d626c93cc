// libFuzzer: a report descriptor as a device declares it, which the HID
// layer walks item by item for its usage and its report ids.

#include "device/platform/linux_parsers.h"

#include <cstdlib>

using namespace platform::parse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ReportDescriptorSummary summary = summariseReportDescriptor(data, size);
    if (!summary.hasApplication && (summary.usagePage != 0 || summary.usage != 0))
        std::abort();
    // Report ids are told only by a Report ID item, whose prefix is 0x84 to 0x87.
    if (summary.numberedReports) {
        bool prefixSeen = false;
        for (size_t i = 0; i < size && !prefixSeen; ++i)
            prefixSeen = (data[i] & 0xFC) == 0x84;
        if (!prefixSeen)
            std::abort();
    }
    return 0;
}

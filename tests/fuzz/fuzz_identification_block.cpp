// libFuzzer: the identification block parser over any bytes. AddressSanitizer
// ends the run on a read past the input; the checks below on a wrong field.

#include "device/identification_block.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const IdentificationBlock block = parseIdentificationBlock(data, size);
    if (block.deviceId.find('\0') != std::string::npos || block.deviceId.size() > size)
        std::abort();
    if (!block.hasBootId && !block.bootId.empty())
        std::abort();
    if (block.inBootMode && std::memcmp(block.deviceId.data(), "BOOT", 4) != 0)
        std::abort();
    return 0;
}

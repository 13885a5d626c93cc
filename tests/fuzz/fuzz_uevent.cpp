// libFuzzer: a hid device's uevent text, from which the HID layer takes the
// vendor and product ids before it opens the node.

#include "device/platform/linux_parsers.h"

#include <cstdlib>
#include <string>

using namespace platform::parse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string uevent(reinterpret_cast<const char *>(data), size);
    uint16_t vendorId = 0x1234, productId = 0x5678;
    if (!hidUeventIds(uevent, vendorId, productId)) {
        // A text that names no ids leaves them as they were.
        if (vendorId != 0x1234 || productId != 0x5678)
            std::abort();
        return 0;
    }
    if (uevent.find("HID_ID=") == std::string::npos)
        std::abort();
    return 0;
}

// libFuzzer: a name in /dev/disk/by-label with udev's \xNN escapes, decoded
// and turned into the UTF-16 volume label as the drive search does.

#include "device/platform/linux_parsers.h"

#include <cstdlib>
#include <string>

using namespace platform::parse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string name(reinterpret_cast<const char *>(data), size);
    const std::string decoded = udevDecodedName(name);
    if (decoded.size() > name.size())
        std::abort();
    if (name.find('\\') == std::string::npos && decoded != name)
        std::abort();
    std::u16string label = u"kept";
    if (utf16FromUtf8(decoded, label)) {
        if (utf8FromUtf16(label) != decoded)
            std::abort();
    } else if (label != u"kept") {
        std::abort();
    }
    return 0;
}

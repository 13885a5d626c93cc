// libFuzzer: a line of mountinfo and the decoding of its mount point, as the
// drive search reads them. AddressSanitizer ends the run on a read past the
// line; the checks below on a field that is not the line's own.

#include "device/platform/linux_parsers.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace platform::parse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    MountEntry entry;
    if (!mountInfoLine(line, entry))
        return 0;
    // The mount point is a view into the line, never past its end.
    const char *begin = entry.mountPoint.data();
    if (!entry.mountPoint.empty()
        && (begin < line.data() || begin + entry.mountPoint.size() > line.data() + line.size()))
        std::abort();
    if (entry.mountPoint.find(' ') != std::string_view::npos)
        std::abort();
    std::string decoded = "x";
    appendUnescaped(entry.mountPoint, decoded);
    // An escape takes four bytes and gives one; what stood before stays.
    if (decoded.size() > entry.mountPoint.size() + 1 || decoded[0] != 'x')
        std::abort();
    return 0;
}

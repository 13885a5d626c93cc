/*
 * Reads an identification block from bytes alone, with every field bounds-checked against length,
 * which is first cut to one 1024-byte unit. The id comes from byte 0, the boot id and device value
 * only with "BOOT" at 256, and the build from 1016.
 */
#include "device/identification_block.h"

#include "device/build_number.h"
#include "device/link_constants.h"

#include <algorithm>
#include <cstring>

namespace {

// Subtracting instead of adding offset and count cannot overflow: length 1024, offset 1020, count
// 8 gives 8 <= 4, false.
bool holds(size_t length, size_t offset, size_t count) { return offset <= length && count <= length - offset; }

std::string textAt(const uint8_t *block, size_t length, size_t offset)
{
    if (offset >= length)
        return {};
    const uint8_t *begin = block + offset;
    const uint8_t *end = std::find(begin, block + length, uint8_t(0));
    return std::string(begin, end);
}

bool bootAt(const uint8_t *block, size_t length, size_t offset)
{
    return holds(length, offset, 4) && std::memcmp(block + offset, "BOOT", 4) == 0;
}

} // namespace

IdentificationBlock parseIdentificationBlock(const uint8_t *block, size_t length)
{
    IdentificationBlock result;
    length = std::min(length, size_t(kDriveUnitSize));
    if (length == 0)
        return result;
    result.isDevice = block[0] >= 'A' && block[0] <= 'Z';
    result.inBootMode = bootAt(block, length, 0);
    result.deviceId = textAt(block, length, 0);

    const size_t valueBytes = result.deviceValue.size();
    // A 600-byte block with "BOOT" at 256 fails, since the 8 value bytes at 512 need length 520.
    result.hasBootId = bootAt(block, length, kIdBootIdOffset) && holds(length, kIdDeviceValueOffset, valueBytes);
    if (result.hasBootId) {
        result.bootId = textAt(block, length, kIdBootIdOffset);
        std::memcpy(result.deviceValue.data(), block + kIdDeviceValueOffset, valueBytes);
    }
    if (length > size_t(kIdBuildOffset))
        result.buildNumber =
            parseBuildNumber(block + kIdBuildOffset, std::min(length - kIdBuildOffset, size_t(kIdBuildLength)));
    return result;
}

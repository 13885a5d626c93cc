/*
 * Wraps zlib's crc32, returning 0 for empty input without calling it.
 */
#include "operations/crc32.h"

#include <zlib.h>

uint32_t calcCrc32(const unsigned char *data, uint32_t length)
{
    if (length == 0)
        return 0;
    return static_cast<uint32_t>(crc32(0L, data, length));
}

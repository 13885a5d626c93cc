/*
 * Computes the two checksums declared in sim_bytes.h and stamps a sector's CRC-16 trailer.
 */
#include "tests/sim/sim_bytes.h"

#include <zlib.h>

namespace sim {

uint16_t crc16Xmodem(const uint8_t *data, int length)
{
    uint16_t crc = 0;
    for (int i = 0; i < length; ++i) {
        // Each byte enters the high half; each shift that drops a set top bit feeds back 0x1021.
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

uint32_t crc32Ieee(const uint8_t *data, int length)
{
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), data, uInt(length)));
}

void stampSectorCrc(uint8_t *sector)
{
    const uint16_t crc = crc16Xmodem(sector, 510);
    sector[510] = uint8_t(crc >> 8);
    sector[511] = uint8_t(crc);
}

} // namespace sim

#pragma once
// Little-endian fields and the two checksums of the device's wire formats, for
// the simulator and for tests that build requests by hand (tests/support/requests.h).

#include <QByteArray>
#include <cstdint>

namespace sim {

inline uint32_t getLe(const uint8_t *bytes, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

inline void putLe(uint8_t *bytes, int width, uint32_t value)
{
    for (int i = 0; i < width; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

inline uint8_t *bytesOf(QByteArray &array) { return reinterpret_cast<uint8_t *>(array.data()); }
inline const uint8_t *bytesOf(const QByteArray &array)
{
    return reinterpret_cast<const uint8_t *>(array.constData());
}

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
// Computed here bit by bit on purpose, apart from the client's own table.
uint16_t crc16Xmodem(const uint8_t *data, int length);
// CRC-32 as zlib computes it.
uint32_t crc32Ieee(const uint8_t *data, int length);

// Recomputes the CRC-16 of a command sector, big-endian in bytes 510 and 511,
// in place.
void stampSectorCrc(uint8_t *sector);

} // namespace sim

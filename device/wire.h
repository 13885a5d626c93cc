#pragma once
// Byte order of the device's wire layouts, written one byte at a time so that
// neither the host's order nor its alignment matters.

#include <cstdint>

inline void putLe16(uint8_t *at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

inline void putLe24(uint8_t *at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
}

inline void putLe32(uint8_t *at, uint32_t value)
{
    putLe16(at, uint16_t(value));
    putLe16(at + 2, uint16_t(value >> 16));
}

inline uint16_t getLe16(const uint8_t *at) { return uint16_t(at[0] | (at[1] << 8)); }

inline uint32_t getLe24(const uint8_t *at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16; }

inline uint32_t getLe32(const uint8_t *at) { return uint32_t(getLe16(at)) | uint32_t(getLe16(at + 2)) << 16; }

// The command sector's CRC is the one big-endian field.
inline void putBe16(uint8_t *at, uint16_t value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

inline uint16_t getBe16(const uint8_t *at) { return uint16_t(at[0] << 8 | at[1]); }

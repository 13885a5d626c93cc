#pragma once
// CRC-32 of IEEE 802.3, as zlib computes it.

#include <cstdint>

uint32_t calcCrc32(const unsigned char *data, uint32_t length);

#pragma once
// CRC-16/XMODEM: polynomial 0x1021, initial value 0, not reflected, no final XOR.
// It protects every command sector and is the block checksum of the older
// bootloader.

#include <cstddef>
#include <cstdint>

uint16_t crc16Xmodem(const uint8_t *data, size_t length);

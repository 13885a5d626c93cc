#pragma once
// What the bytes on the wire mean: the HID request codes, the command sector's
// layout and opcodes, the flash block; and their byte order, written one byte
// at a time so that neither the host's order nor its alignment matters.

#include <cstddef>
#include <cstdint>

// HID requests: byte 0 of the 64-byte payload.
constexpr uint8_t CMD_GET_MASK = 0x10;
constexpr uint8_t CMD_GET_ID = 0x11;
constexpr uint8_t CMD_REBOOT = 0x14;
constexpr uint8_t CMD_BLOCK_CRC = 0x16;
constexpr uint8_t CMD_ERASE_BLOCK = 0x17;
constexpr uint8_t CMD_WRITE_DATA = 0x19;

// Command sectors: the lead byte, the marker in byte 1, the opcode in byte 2,
// and the CRC-16 of bytes 0 to 509, big-endian, in bytes 510 and 511.
constexpr uint8_t kSectorLead = 0x5A;
constexpr uint8_t kSectorMarker = 0xF0;
constexpr size_t kSectorCrcOffset = 510;

constexpr uint8_t kOpDeviceValue = 0x04;
constexpr uint8_t kOpReboot = 0x07;
constexpr uint8_t kOpDrive0A = 0x0A;
constexpr uint8_t kOpEraseBlock = 0xE0;
constexpr uint8_t kOpBlockCrc = 0xE2;
constexpr uint8_t kOpWriteData = 0xE4;
constexpr uint8_t kOpRebootCommit = 0xFF;

// Data bytes that one write request or one write sector carries.
constexpr uint32_t kHidWritePieceBytes = 56;     // 64-byte request less the 6-byte header
constexpr uint32_t kDriveWritePieceBytes = 256;

// The flash is erased, written and checksummed in blocks of 1 KiB.
constexpr int32_t kFirmwareBlockBytes = 1024;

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

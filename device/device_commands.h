#pragma once
// Flash and reboot commands, each in a HID form and a drive form; the form is
// picked by deviceState.useHid as the last open left it.

#include <cstdint>
#include <optional>

// Bytes 4 to 7 of the HID reboot request (little-endian) when the bootloader is
// wanted; the device enters its bootloader only with this word.
constexpr uint32_t kRebootGuardWord = 0x4C42A55Au;

// The checksum a bootloader reports for a block: generation 2 a CRC-16,
// generation 3 a CRC-32. A HID reply carries 32 bits either way; in the drive's
// reply area a CRC-16 takes 2 bytes and a CRC-32 4.
enum class BlockChecksum { Crc16, Crc32 };

uint32_t cmdEraseBlock(uint32_t address);
// The drive form reads a CRC-16.
uint32_t cmdBlockCrc(uint32_t address);
// The block's checksum, and whether an answer came at all: nothing when the HID
// request or its reply failed or timed out, or when over the drive the request
// never reached CMD.CMD or the reply area could not be read.
std::optional<uint32_t> blockCrcReply(uint32_t address, BlockChecksum kind);
uint32_t cmdWriteData(uint32_t address, const uint8_t *data, uint32_t length);
// The bytes that the first word of a write takes.
constexpr uint32_t kFirstWordBytes = 4;
// cmdWriteData, except that the first word goes alone and last, in a piece and
// a request or CMD.CMD write of its own, and only when every other byte went
// out (over HID: and each piece was answered). True when the word went too.
bool writeDataFirstWordLast(uint32_t address, const uint8_t *data, uint32_t length);
uint32_t cmdDrive0A();
uint32_t cmdReboot(int32_t toBootloader);

#pragma once
// Flash and reboot commands, each in a HID form and a drive form; the form is
// picked by deviceState.useHid as the last open left it.

#include <cstdint>
#include <optional>

// Bytes 4 to 7 of the HID reboot request (little-endian) when the bootloader is
// wanted; the device enters its bootloader only with this word.
constexpr uint32_t kRebootGuardWord = 0x4C42A55Au;

uint32_t cmdEraseBlock(uint32_t address);
uint32_t cmdBlockCrc(uint32_t address);
// cmdBlockCrc, and whether an answer came at all: nothing when the HID request
// or its reply failed or timed out, or the drive's reply could not be read.
std::optional<uint32_t> blockCrcReply(uint32_t address);
uint32_t cmdWriteData(uint32_t address, const uint8_t *data, uint32_t length);
uint32_t cmdDrive0A();
uint32_t cmdReboot(int32_t toBootloader);

#pragma once
// The "FC" record's firmware update routines and the firmware they carry.

#include "device/wire.h"

#include <QString>
#include <cstdint>

constexpr int32_t FIRST_CURRENT_BUILD = 403;
constexpr uint32_t APP_START = 0x08004000;
constexpr uint16_t ERASED_CRC16 = 0xC084;
constexpr uint32_t ERASED_CRC32 = 0xB83AFFF4;

// The operation that fcUpdateBlock carries out, as the update engine passes it.
constexpr int32_t kUpdateConfirmBootloader = 0;
constexpr int32_t kUpdateEraseBlock = 1;
constexpr int32_t kUpdateFinish = 2;
// Any other value programs the block; the engine passes the block size.
constexpr int32_t kUpdateProgramBlock = kFirmwareBlockBytes;

extern const char16_t bootIdGen2[];     // "BOOT_QLX_M7_400"
extern const char16_t bootIdGen3[];     // "BOOT_QLX_M7_V002"
extern const char16_t firmwareIdRef[];  // "QLX_MBD07_FW402"

// Generated at build time from the firmware image (device/firmware/): firmwareSize
// bytes in whole blocks, and per block the checksum each bootloader generation
// reports once the block is written.
extern const int32_t firmwareSize;
extern const unsigned char firmwareImage[];
extern const uint16_t firmwareCrc16[];
extern const uint32_t firmwareCrc32[];

// The image is the generated placeholder, pseudo-random bytes and no firmware:
// Update refuses to write it unless placeholderUpdatesAllowed, which only the
// trees configured with DUMPER_UPDATE_WITH_PLACEHOLDER (tests, benchmarks)
// start with.
extern const bool firmwareIsPlaceholder;
extern bool placeholderUpdatesAllowed;

// Deliberate process-wide scratch like infoText, never read back.
extern QString updateText;

// Bytes to send, 0 when no update is needed, -1 when no update can take place
// (no device found, or no firmware in this build).
int32_t fcUpdateInit();
int32_t fcUpdateBlock(int32_t offset, unsigned char *data, int32_t operation);
int32_t bootGen2Block(int32_t offset, unsigned char *data, int32_t operation);
int32_t bootGen3Block(int32_t offset, unsigned char *data, int32_t operation);

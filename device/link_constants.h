#pragma once
// The numbers of the device link that the device's firmware fixes, and every
// time-out of a transfer with it.

#include <cstdint>

// Every HID report write and read waits at most this long.
constexpr int32_t kHidTimeoutMs = 100;

constexpr int32_t kDumperVendorId = 0x0483;
constexpr int32_t kDumperProductId = 0x5750;

// Requests and replies are 64-byte payloads behind a report ID byte.
constexpr int32_t kHidPayloadSize = 64;
// Report ID byte and payload; a payload may have at most 515 bytes.
constexpr int32_t kHidReportLimit = 516;

// The removable drive: 512-byte command sectors in CMD.CMD, replies and the
// identification block read from K-DRIVER.DMP in 1024-byte units.
constexpr uint32_t kCommandSectorSize = 512;
constexpr int32_t kDriveUnitSize = 1024;
constexpr int32_t kIdBlockOffset = 8192;
constexpr int32_t kIdBootIdOffset = 256;
constexpr int32_t kIdDeviceValueOffset = 512;
constexpr int32_t kIdBuildOffset = 1016;
constexpr int32_t kIdBuildLength = 8;

constexpr char16_t kDataFileName[] = u"K-DRIVER.DMP";
constexpr char16_t kCommandFileName[] = u"CMD.CMD";
// Paths of the device's files: at most 259 units and a NUL.
constexpr int kDrivePathUnits = 260;

#pragma once
// What the program knows about the connected dumper: one record per process,
// refilled by every openDevice() (device_open.h).

#include <cstdint>

constexpr int kDeviceTextUnits = 64;   // deviceId, volumeLabel, bootId
constexpr int kDeviceIdCapacity = 62;  // bounded formatting keeps at most 61 characters
// Windows roots are "X:\" (4 units); a Linux mount point needs room for a path,
// and "%sK-DRIVER.DMP" must still fit in 260 units.
constexpr int kDriveRootUnits = 260;

enum TransportKind : uint8_t { TransportNone = 0, TransportHid = 1, TransportDrive = 2 };

struct DeviceState {
    uint8_t useHid;        // 1: HID transport, 0: removable drive
    uint8_t inBootMode;    // the reported id begins with "BOOT"
    uint8_t gen3Device;    // bootloader answers 32-bit block checksums
    uint8_t transportKind; // TransportKind of the last successful open
    int32_t buildNumber;   // from the drive's identification block, 0 when none
    char16_t deviceId[kDeviceTextUnits];
    char16_t driveRoot[kDriveRootUnits];
    char16_t volumeLabel[kDeviceTextUnits];
    char16_t bootId[kDeviceTextUnits];
    uint8_t deviceMask[8];
    // 1: deviceMask is the device's answer (or its identification block's);
    // 0: the request went unanswered and deviceMask holds no value of the device.
    uint8_t deviceMaskAnswered;
};

extern DeviceState deviceState;

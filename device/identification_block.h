#pragma once
// The 1024-byte identification block that K-DRIVER.DMP carries at byte 8192,
// read from bytes alone, so that it can be tested and fuzzed without a drive.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct IdentificationBlock {
    bool isDevice = false;     // the id begins with an upper-case letter: the dumper's drive
    bool inBootMode = false;   // the id begins with "BOOT"
    std::string deviceId;      // ASCII up to its NUL, never past the block
    bool hasBootId = false;    // "BOOT" at 256: bootId and deviceValue are the device's
    std::string bootId;
    std::array<uint8_t, 8> deviceValue{};
    int32_t buildNumber = 0;   // the decimal number at 1016, 0 when none
};

// Bytes past length count as absent: texts stop there, fields behind it are not set.
IdentificationBlock parseIdentificationBlock(const uint8_t *block, size_t length);

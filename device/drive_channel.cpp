#include "device/drive_channel.h"

#include "device/bounded_text.h"
#include "device/crc16.h"
#include "device/device_state.h"
#include "device/host_failure.h"
#include "device/identification_block.h"
#include "device/platform/platform.h"
#include "device/wire.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLabelCapacity = 62;
constexpr int kDeviceMaskBytes = 8;

using Block = std::array<uint8_t, kDriveUnitSize>;
using DrivePath = char16_t[kDrivePathUnits];

const uint8_t *asBytes(const std::string &text) { return reinterpret_cast<const uint8_t *>(text.data()); }

// "%s<name>" with driveRoot. False when no drive was ever looked at, or when the
// path would be cut and name another file.
bool deviceFilePath(DrivePath &path, const char16_t *name)
{
    const size_t rootUnits = boundedLength(deviceState.driveRoot, kDriveRootUnits);
    if (rootUnits == 0)
        return false;
    return formatBoundedJoin(path, kDrivePathUnits, deviceState.driveRoot, rootUnits, name);
}

// A failure that the system explains is noted with the file's name.
void noteFileFailure(const DrivePath &path)
{
    const std::u16string reason = platform::lastFileError();
    if (!reason.empty())
        noteHostFailure(path, reason);
}

// A read of the device's answer; a failure is noted.
int32_t readReply(const DrivePath &path, uint8_t *buffer, int32_t count, int32_t offset)
{
    const int32_t got = readFileUnbuffered(path, buffer, count, offset);
    if (got <= 0)
        noteFileFailure(path);
    return got;
}

} // namespace

bool findDeviceDrive()
{
    // 1. The roots of the removable drives, in the system's order; no other
    //    drive is looked at.
    std::vector<platform::RemovableDrive> drives;
    std::u16string lastRoot;
    if (!platform::removableDriveRoots(drives, lastRoot))
        return false;

    // 2. The first whose K-DRIVER.DMP holds a whole identification block
    //    beginning with an upper-case letter.
    Block block{};
    IdentificationBlock identification;
    const platform::RemovableDrive *accepted = nullptr;
    for (const platform::RemovableDrive &drive : drives) {
        formatBoundedJoin(deviceState.driveRoot, kDriveRootUnits, drive.root.data(), drive.root.size(), u"");
        DrivePath path;
        if (!deviceFilePath(path, kDataFileName))
            continue;
        block.fill(0);
        if (readFileUnbuffered(path, block.data(), kDriveUnitSize, kIdBlockOffset) != kDriveUnitSize)
            continue;
        identification = parseIdentificationBlock(block.data(), block.size());
        if (!identification.isDevice)
            continue;
        accepted = &drive;
        break;
    }
    // 3. None: driveRoot names the last drive of all, as after a walk that
    //    had copied in every root.
    if (!accepted) {
        formatBoundedJoin(deviceState.driveRoot, kDriveRootUnits, lastRoot.data(), lastRoot.size(), u"");
        return false;
    }

    // 4. to 7. What the block says about the device.
    deviceState.inBootMode = identification.inBootMode ? 1 : 0;
    platform::volumeLabel(*accepted, deviceState.volumeLabel, kLabelCapacity);
    formatBoundedAscii(deviceState.deviceId, kDeviceIdCapacity, asBytes(identification.deviceId),
                       identification.deviceId.size());
    deviceState.buildNumber = identification.buildNumber;

    if (identification.hasBootId) {
        // 8. A bootloader id: the device value travels in the block.
        std::memcpy(deviceState.deviceMask, identification.deviceValue.data(), kDeviceMaskBytes);
        formatBoundedAscii(deviceState.bootId, kDeviceIdCapacity, asBytes(identification.bootId),
                           identification.bootId.size());
        deviceState.gen3Device = 1;
        deviceState.deviceMaskAnswered = 1;
    } else {
        // 9. Otherwise the device is asked for it. The request is the block's own
        //    first sector with the opcode written over it; the device reads
        //    only bytes 0 to 2.
        deviceState.gen3Device = 0;
        block[1] = kSectorMarker;
        block[2] = kOpDeviceValue;
        // A request that never reached CMD.CMD leaves an older answer in the
        // reply area, which is no device value.
        const bool asked = writeCommandSectors(block.data(), kCommandSectorSize) == kCommandSectorSize;
        // A reply that can't be read gives zeros, as a silent device does over HID.
        block.fill(0);
        DrivePath path;
        int32_t got = 0;
        if (deviceFilePath(path, kDataFileName))
            got = readReply(path, block.data(), kDriveUnitSize, 0);
        std::memcpy(deviceState.deviceMask, block.data(), kDeviceMaskBytes);
        deviceState.deviceMaskAnswered = asked && got >= kDeviceMaskBytes ? 1 : 0;
    }

    // 10. An erased device value marks the third generation too.
    const uint8_t erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(deviceState.deviceMask, erased, sizeof erased) == 0)
        deviceState.gen3Device = 1;
    return true;
}

uint32_t writeCommandSectors(uint8_t *buffer, uint32_t length)
{
    for (uint32_t at = 0; at + kCommandSectorSize <= length; at += kCommandSectorSize) {
        uint8_t *sector = buffer + at;
        sector[0] = kSectorLead;
        putBe16(sector + kSectorCrcOffset, crc16Xmodem(sector, kSectorCrcOffset));
    }
    // Only the device's own drive gets a CMD.CMD: after a search that found
    // no device, driveRoot names whatever drive came last, a user's stick too.
    DrivePath dataPath, path;
    if (!deviceFilePath(dataPath, kDataFileName) || !platform::fileExists(dataPath)
        || !deviceFilePath(path, kCommandFileName))
        return 0;
    const int written = platform::writeCommandFile(path, buffer, int(length));
    if (written <= 0)
        noteFileFailure(path);
    return written < 0 ? 0 : uint32_t(written);
}

int32_t readDataFile(int32_t offset, uint8_t *buffer, int32_t length)
{
    DrivePath path;
    const bool havePath = deviceFilePath(path, kDataFileName);
    if (length >= kDriveUnitSize)
        return havePath ? readReply(path, buffer, length, offset) : 0;
    if (length <= 0)
        return 0;

    Block unit{};
    const int32_t got = havePath ? readReply(path, unit.data(), kDriveUnitSize, offset) : 0;
    std::memcpy(buffer, unit.data(), size_t(length));
    return got > 0 ? length : 0;
}

int32_t readFileUnbuffered(const char16_t *path, uint8_t *buffer, int32_t count, int32_t offset)
{
    if (!buffer)
        return 0;
    const platform::Handle file = platform::openUnbuffered(path);
    if (file == platform::kNoHandle)
        return 0;
    const int32_t got = platform::readUnbuffered(file, buffer, count, offset);
    platform::closeFile(file);
    return got;
}

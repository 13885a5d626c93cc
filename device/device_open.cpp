#include "device/device_open.h"

#include "device/bounded_text.h"
#include "device/device_state.h"
#include "device/drive_channel.h"
#include "device/hid_channel.h"
#include "device/wire.h"

#include <array>
#include <cstring>

namespace {

constexpr int kIdReplyUnused = 63;   // the reply's last byte is never part of the id

using Payload = std::array<uint8_t, kHidPayloadSize>;

// Writes a request that is all zero but its command byte and reads the reply
// into a cleared buffer; a reply that does not come leaves it zero. True when
// one came.
bool askOverHid(uint8_t command, Payload &reply)
{
    Payload request{};
    request[0] = command;
    hidWrite(0, request.data(), kHidPayloadSize, kHidTimeoutMs);
    reply.fill(0);
    return hidRead(0, reply.data(), kHidPayloadSize, kHidTimeoutMs) > 0;
}

// An open clears no text: texts it does not rewrite keep what an earlier open
// left, and only their last unit is made a NUL.
void resetForOpen()
{
    deviceState.useHid = 0;
    deviceState.inBootMode = 0;
    deviceState.buildNumber = 0;
    deviceState.gen3Device = 0;
    deviceState.deviceId[kDeviceTextUnits - 1] = 0;
    deviceState.volumeLabel[kDeviceTextUnits - 1] = 0;
    deviceState.bootId[kDeviceTextUnits - 1] = 0;
}

} // namespace

bool openDevice()
{
    resetForOpen();

    // A device that has just come up may miss the first enumeration; the
    // second follows at once.
    int32_t opened = hidOpen(1, kDumperVendorId, kDumperProductId, -1, -1);
    if (opened == 0)
        opened = hidOpen(1, kDumperVendorId, kDumperProductId, -1, -1);

    if (opened == 0) {
        if (!findDeviceDrive())
            return false;
        deviceState.transportKind = TransportDrive;
        deviceState.useHid = 0;
        return true;
    }

    deviceState.transportKind = TransportHid;
    deviceState.useHid = 1;

    Payload reply;
    askOverHid(CMD_GET_ID, reply);
    reply[kIdReplyUnused] = 0;
    deviceState.inBootMode = std::memcmp(reply.data(), "BOOT", 4) == 0 ? 1 : 0;
    formatBoundedAscii(deviceState.deviceId, kDeviceIdCapacity, reply.data(), reply.size());

    deviceState.deviceMaskAnswered = askOverHid(CMD_GET_MASK, reply) ? 1 : 0;
    std::memcpy(deviceState.deviceMask, reply.data(), sizeof deviceState.deviceMask);
    return true;
}

int32_t devicePresent() { return openDevice() ? 1 : 0; }

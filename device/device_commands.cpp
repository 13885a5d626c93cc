#include "device/device_commands.h"

#include "device/device_state.h"
#include "device/drive_channel.h"
#include "device/hid_channel.h"
#include "device/wire.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kReportBytes = kHidPayloadSize;
constexpr uint32_t kSectorBytes = kCommandSectorSize;

bool overHid() { return deviceState.useHid == 1; }

// Sends one request; the device answers all but the reboot request. True when
// the request went out and, where one is read, a reply came back.
bool exchange(uint8_t *request, uint8_t *reply)
{
    const bool sent = hidWrite(0, request, kReportBytes, kHidTimeoutMs) > 0;
    const bool answered = !reply || hidRead(0, reply, kReportBytes, kHidTimeoutMs) > 0;
    return sent && answered;
}

// The HID forms carry only the low 24 address bits.
void fillHidAddress(uint8_t *request, uint8_t code, uint32_t address)
{
    request[0] = code;
    putLe24(request + 1, address);
}

void fillSector(uint8_t *sector, uint8_t opcode, uint32_t address)
{
    sector[1] = kSectorMarker;
    sector[2] = opcode;
    putLe32(sector + 3, address);
}

uint32_t hidAddressCommand(uint8_t code, uint32_t address)
{
    uint8_t request[kReportBytes] = {};
    uint8_t reply[kReportBytes] = {};
    fillHidAddress(request, code, address);
    exchange(request, reply);
    return 1;
}

uint32_t driveAddressCommand(uint8_t opcode, uint32_t address)
{
    uint8_t sector[kSectorBytes] = {};
    fillSector(sector, opcode, address);
    return writeCommandSectors(sector, kSectorBytes);
}

} // namespace

uint32_t cmdEraseBlock(uint32_t address)
{
    if (overHid())
        return hidAddressCommand(CMD_ERASE_BLOCK, address);
    return driveAddressCommand(kOpEraseBlock, address);
}

uint32_t cmdBlockCrc(uint32_t address) { return blockCrcReply(address, BlockChecksum::Crc16).value_or(0); }

std::optional<uint32_t> blockCrcReply(uint32_t address, BlockChecksum kind)
{
    if (overHid()) {
        uint8_t request[kReportBytes] = {};
        uint8_t reply[kReportBytes] = {};
        fillHidAddress(request, CMD_BLOCK_CRC, address);
        if (!exchange(request, reply))
            return std::nullopt;
        return getLe32(reply);
    }
    // A request that never reached CMD.CMD (a full or write-protected drive)
    // leaves the previous command's answer in the reply area.
    if (driveAddressCommand(kOpBlockCrc, address) != kSectorBytes)
        return std::nullopt;
    uint8_t value[4] = {};
    const int32_t width = kind == BlockChecksum::Crc32 ? 4 : 2;
    if (readDataFile(0, value, width) <= 0)
        return std::nullopt;
    return kind == BlockChecksum::Crc32 ? getLe32(value) : getLe16(value);
}

namespace {

// Every piece of at most 56 bytes in a request of its own. One request buffer
// for every piece: a short last piece leaves the previous piece's bytes behind
// it; its length field says what counts. True when every piece went out and
// was answered.
bool hidWritePieces(uint32_t address, const uint8_t *data, uint32_t length)
{
    uint8_t request[kReportBytes] = {};
    uint8_t reply[kReportBytes] = {};
    bool allAnswered = true;
    for (uint32_t sent = 0; sent < length;) {
        const uint32_t piece = std::min(kHidWritePieceBytes, length - sent);
        fillHidAddress(request, CMD_WRITE_DATA, address + sent);
        putLe16(request + 4, static_cast<uint16_t>(piece));
        std::memcpy(request + 6, data + sent, piece);
        allAnswered = exchange(request, reply) && allAnswered;
        sent += piece;
    }
    return allAnswered;
}

uint32_t driveSectorBytes(uint32_t length)
{
    return (length + kDriveWritePieceBytes - 1) / kDriveWritePieceBytes * kSectorBytes;
}

// All sectors of the call go to CMD.CMD in one write; the count written.
uint32_t driveWriteSectors(uint32_t address, const uint8_t *data, uint32_t length)
{
    std::vector<uint8_t> buffer(driveSectorBytes(length));
    for (size_t at = 0; at < buffer.size(); at += kSectorBytes) {
        uint8_t *sector = buffer.data() + at;
        const uint32_t sent = uint32_t(at / kSectorBytes) * kDriveWritePieceBytes;
        const uint32_t piece = std::min(kDriveWritePieceBytes, length - sent);
        fillSector(sector, kOpWriteData, address + sent);
        putLe16(sector + 7, static_cast<uint16_t>(piece));
        std::memcpy(sector + 12, data + sent, piece);
    }
    // With nothing to write CMD.CMD is still created, empty; the count is 0.
    uint8_t none = 0;
    return writeCommandSectors(buffer.empty() ? &none : buffer.data(), uint32_t(buffer.size()));
}

// True when every byte left this computer (over HID: and was answered).
bool writeWent(uint32_t address, const uint8_t *data, uint32_t length)
{
    if (overHid())
        return hidWritePieces(address, data, length);
    return driveWriteSectors(address, data, length) == driveSectorBytes(length);
}

} // namespace

uint32_t cmdWriteData(uint32_t address, const uint8_t *data, uint32_t length)
{
    if (overHid()) {
        hidWritePieces(address, data, length);
        return 1;
    }
    return driveWriteSectors(address, data, length);
}

bool writeDataFirstWordLast(uint32_t address, const uint8_t *data, uint32_t length)
{
    // The device programs word by word: a first word sent with other bytes
    // could be programmed before a cut leaves the rest of its piece erased.
    // Within one CMD.CMD write the sectors reach the device in the order the
    // file system lays out its clusters, not in file order, so only a write of
    // its own makes sure that the word arrives last.
    if (length <= kFirstWordBytes)
        return writeWent(address, data, length);
    if (!writeWent(address + kFirstWordBytes, data + kFirstWordBytes, length - kFirstWordBytes))
        return false;
    return writeWent(address, data, kFirstWordBytes);
}

uint32_t cmdDrive0A()
{
    // No drive found in this process: there is no CMD.CMD to write, and an
    // empty root would put one into the current folder.
    if (deviceState.driveRoot[0] == 0)
        return 0;
    uint8_t sector[kSectorBytes] = {};
    sector[1] = kSectorMarker;
    sector[2] = kOpDrive0A;
    return writeCommandSectors(sector, kSectorBytes);
}

uint32_t cmdReboot(int32_t toBootloader)
{
    const uint8_t flag = static_cast<uint8_t>(toBootloader & 0xFF);
    if (overHid()) {
        uint8_t request[kReportBytes] = {};
        request[0] = CMD_REBOOT;
        if (flag)
            putLe32(request + 4, kRebootGuardWord);
        exchange(request, nullptr);
        return 1;
    }
    // Two sectors, each in a CMD.CMD of its own: 0x07 announces, 0xFF commits.
    uint8_t sector[kSectorBytes] = {};
    sector[1] = kSectorMarker;
    sector[2] = kOpReboot;
    sector[3] = flag;
    sector[4] = flag;
    writeCommandSectors(sector, kSectorBytes);
    sector[2] = kOpRebootCommit;
    return writeCommandSectors(sector, kSectorBytes);
}

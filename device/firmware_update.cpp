#include "device/firmware_update.h"

#include "device/bounded_text.h"
#include "device/build_number.h"
#include "device/device_commands.h"
#include "device/device_info.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/host_failure.h"

#include <array>
#include <optional>

const char16_t bootIdGen2[] = u"BOOT_QLX_M7_400";
const char16_t bootIdGen3[] = u"BOOT_QLX_M7_V002";
const char16_t firmwareIdRef[] = u"QLX_MBD07_FW402";

QString updateText;

namespace {

constexpr int kBoardPrefixUnits = 12;     // "QLX_MBD07_FW"
constexpr int kGen2IdUnits = 15;          // a running bootloader is known by its whole id
constexpr int kGen3IdUnits = 16;
constexpr int kConfirmIdUnits = 13;       // first unit where the two bootloader ids differ

using BlockRoutine = int32_t (*)(int32_t, unsigned char *, int32_t);

BlockRoutine bootBlockRoutine = nullptr;
const char16_t *expectedBootId = nullptr;

// Compares the first `units` units; a shorter text never matches.
bool beginsWith(const QString &text, const char16_t *reference, int units)
{
    if (text.size() < units)
        return false;
    for (int i = 0; i < units; ++i)
        if (text.at(i).unicode() != reference[i])
            return false;
    return true;
}

// The decimal number behind the board prefix.
int32_t buildNumberOf(const QString &firmwareId)
{
    if (firmwareId.size() < kBoardPrefixUnits)
        return 0;
    const auto *units = reinterpret_cast<const char16_t *>(firmwareId.utf16());
    return parseBuildNumber(units + kBoardPrefixUnits, size_t(firmwareId.size() - kBoardPrefixUnits));
}

void chooseGeneration2()
{
    bootBlockRoutine = bootGen2Block;
    expectedBootId = bootIdGen2;
}

void chooseGeneration3()
{
    bootBlockRoutine = bootGen3Block;
    expectedBootId = bootIdGen3;
}

void writeUpdateLine(const QString &line)
{
    updateText = line;
    logWhite(updateText);
}

// What differs between the two bootloader generations.
struct Generation {
    const char *deviceLine;        // "Device2:" / "Device3:"
    bool sendsDrive0A;
    bool erasesBlankBlocks;
    BlockChecksum checksum;
    uint32_t checksumMask;         // part of the reported checksum that counts
    uint32_t erasedChecksum;
    const char *mismatchLine;
    int mismatchDigits;
    uint32_t (*storedChecksum)(int block);
};

const Generation kGeneration2 = {
    "Device2:", true, false, BlockChecksum::Crc16, 0xFFFFu, ERASED_CRC16, "return crc: ", 4,
    [](int block) { return uint32_t(firmwareCrc16[block]); },
};

const Generation kGeneration3 = {
    "Device3:", false, true, BlockChecksum::Crc32, 0xFFFFFFFFu, ERASED_CRC32, "return crc32: ", 8,
    [](int block) { return firmwareCrc32[block]; },
};

// A checksum that never came is no checksum: neither a zero nor the answer
// to the previous command may stand in for it. When this computer's side
// failed (a full or read-only drive, say), that is said first.
void reportNoAnswer()
{
    const std::u16string cause = hostFailure();
    if (!cause.empty())
        logRed(QString::fromStdU16String(cause).toHtmlEscaped());
    logRed(QStringLiteral("Device does not answer."));
}

// Every block is sent masked with the device value: without it the bootloader
// would be left with blocks that can only fail their checksums.
bool deviceValueAnswered()
{
    if (deviceState.deviceMaskAnswered)
        return true;
    reportNoAnswer();
    return false;
}

// The engine passes block offsets inside the image only; anything else would
// read past the image or erase outside the application area, so it is refused.
bool isBlockOffset(int32_t offset)
{
    return offset >= 0 && offset % kFirmwareBlockBytes == 0 && offset <= firmwareSize - kFirmwareBlockBytes;
}

int32_t confirmBootloader(const Generation &generation)
{
    if (!devicePresent())
        return 0;
    const QString id = boundedText(deviceState.deviceId);
    // Over HID the application can't tell its generation; the bootloader it
    // has rebooted into can, and the update goes on under that one.
    const Generation *running = &generation;
    if (deviceState.inBootMode && expectedBootId && !beginsWith(id, expectedBootId, kConfirmIdUnits)) {
        if (beginsWith(id, bootIdGen3, kConfirmIdUnits)) {
            chooseGeneration3();
            running = &kGeneration3;
        } else if (beginsWith(id, bootIdGen2, kConfirmIdUnits)) {
            chooseGeneration2();
            running = &kGeneration2;
        }
    }
    if (running->sendsDrive0A)
        cmdDrive0A();
    if (deviceState.inBootMode && expectedBootId && beginsWith(id, expectedBootId, kConfirmIdUnits))
        return deviceValueAnswered() ? 1 : 0;
    writeUpdateLine(QLatin1String(generation.deviceLine) + id.toHtmlEscaped() + QStringLiteral("(BOOT:")
                    + QString::number(deviceState.inBootMode ? 1 : 0) + QLatin1Char(')'));
    return 0;
}

int32_t eraseBlock(const Generation &generation, uint32_t address)
{
    auto isBlank = [&](const std::optional<uint32_t> &reply) {
        return reply && (*reply & generation.checksumMask) == generation.erasedChecksum;
    };
    if (!generation.erasesBlankBlocks && isBlank(blockCrcReply(address, generation.checksum)))
        return 1;
    cmdEraseBlock(address);
    const std::optional<uint32_t> reply = blockCrcReply(address, generation.checksum);
    if (!reply)
        reportNoAnswer();
    return isBlank(reply) ? 1 : 0;
}

int32_t programBlock(const Generation &generation, int32_t offset, uint32_t address)
{
    // The device expects every block masked with its own 8-byte value.
    std::array<uint8_t, kFirmwareBlockBytes> masked;
    for (int i = 0; i < kFirmwareBlockBytes; ++i)
        masked[i] = firmwareImage[offset + i] ^ deviceState.deviceMask[i % 8];
    // The first word of block 0 holds the application's stack pointer, whose
    // presence lets the bootloader start the application: it goes alone and
    // last, so that a write cut off anywhere leaves it erased, and not at all
    // when a piece before it was lost.
    if (offset == 0) {
        if (!writeDataFirstWordLast(address, masked.data(), kFirmwareBlockBytes)) {
            cmdEraseBlock(APP_START);
            reportNoAnswer();
            return 0;
        }
    } else {
        cmdWriteData(address, masked.data(), kFirmwareBlockBytes);
    }

    const std::optional<uint32_t> reply = blockCrcReply(address, generation.checksum);
    const uint32_t checksum = reply.value_or(0) & generation.checksumMask;
    if (reply && checksum == generation.storedChecksum(offset / kFirmwareBlockBytes))
        return 1;
    // A half-written application must not start: wipe its first block.
    cmdEraseBlock(APP_START);
    if (!reply)
        reportNoAnswer();
    else
        writeUpdateLine(QLatin1String(generation.mismatchLine)
                        + QStringLiteral("%1").arg(checksum, generation.mismatchDigits, 16, QLatin1Char('0')));
    return 0;
}

int32_t blockOperation(const Generation &generation, int32_t offset, int32_t operation)
{
    forgetHostFailure();
    switch (operation) {
    case kUpdateConfirmBootloader:
        return confirmBootloader(generation);
    case kUpdateFinish:
        cmdReboot(0);
        return 1;
    default:
        break;
    }
    if (!isBlockOffset(offset))
        return 0;
    const uint32_t address = APP_START + uint32_t(offset);
    if (operation == kUpdateEraseBlock)
        return eraseBlock(generation, address);
    return programBlock(generation, offset, address);
}

} // namespace

int32_t fcUpdateInit()
{
    // Written to a device, the placeholder would become its application. It
    // is refused before anything reaches the device, the open included.
    if (firmwareIsPlaceholder && !placeholderUpdatesAllowed) {
        logRed(QStringLiteral("This build carries no firmware for the device."));
        return -1;
    }
    forgetHostFailure();
    // Without a device there is nothing to update, and saying "nothing to do"
    // would let the run end as a success. A HID interface that never answered
    // its id request is no device to update either: its empty id would read as
    // "nothing to update".
    if (!devicePresent() || (deviceState.useHid && deviceState.deviceId[0] == 0)) {
        logOpenDeviceError();
        return -1;
    }
    const QString bootId = boundedText(deviceState.bootId);
    const QString deviceId = boundedText(deviceState.deviceId);
    if (!bootId.isEmpty())
        writeUpdateLine(QStringLiteral("BOOT: ") + bootId.toHtmlEscaped());
    if (!deviceId.isEmpty())
        writeUpdateLine(QStringLiteral("FW: ") + deviceId.toHtmlEscaped());

    if (deviceState.inBootMode) {
        // A running bootloader is known by its id; the drive flag is not needed.
        const bool generation2 = beginsWith(deviceId, bootIdGen2, kGen2IdUnits);
        if (!generation2 && !beginsWith(deviceId, bootIdGen3, kGen3IdUnits)) {
            cmdReboot(0);
            return 0;
        }
        // The erase comes next.
        if (!deviceValueAnswered())
            return -1;
        if (generation2) {
            chooseGeneration2();
            cmdDrive0A();
        } else {
            chooseGeneration3();
        }
        return firmwareSize;
    }

    if (!beginsWith(deviceId, firmwareIdRef, kBoardPrefixUnits))
        return 0;
    if (buildNumberOf(deviceId) >= FIRST_CURRENT_BUILD)
        return 0;
    // Checked before the reboot too, so that such a device stays in its application.
    if (!deviceValueAnswered())
        return -1;
    if (deviceState.gen3Device) {
        chooseGeneration3();
        writeUpdateLine(QStringLiteral("Device3:") + deviceId.toHtmlEscaped());
    } else {
        chooseGeneration2();
        writeUpdateLine(QStringLiteral("Device2:") + deviceId.toHtmlEscaped());
    }
    cmdReboot(1);
    return firmwareSize;
}

int32_t fcUpdateBlock(int32_t offset, unsigned char *data, int32_t operation)
{
    if (!bootBlockRoutine)
        return 0;
    return bootBlockRoutine(offset, data, operation);
}

int32_t bootGen2Block(int32_t offset, unsigned char *, int32_t operation)
{
    return blockOperation(kGeneration2, offset, operation);
}

int32_t bootGen3Block(int32_t offset, unsigned char *, int32_t operation)
{
    return blockOperation(kGeneration3, offset, operation);
}

/*
 * Simulates the device behind two faces for tests: hidRequest answers HID reports, while
 * commandSector, recordCommandWrite, driveFile and recordDriveRead model the drive path, where
 * commands arrive as CRC-stamped sectors and answers are read back from a file made of the reply
 * area and an identification block. Both faces act on the same mode, mask and flash image, so a
 * reboot or write through one is seen by the other. Every public method takes lock_, and the
 * helpers ending in Locked expect it already held. Setters script faults keyed to a flash block,
 * and every request, sector, write, erase and reboot is recorded until clearRecords.
 */
#include "tests/sim/sim_device.h"

#include "device/device_commands.h"
#include "device/firmware_update.h"
#include "device/link_constants.h"
#include "device/wire.h"
#include "tests/sim/sim_bytes.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// The bootloader sits in the lowest 16 KiB and HID requests carry only
// address bits 0-23: the device puts its flash base back in front.
constexpr uint32_t kFlashBase = 0x08000000;

// Bootloader-mode IDs used when no bootloader ID is set; the Gen3 one also fills the
// identification block's boot ID field.
const QByteArray kGen2BootId = "BOOT_QLX_M7_400";
const QByteArray kGen3BootId = "BOOT_QLX_M7_V002";


} // namespace

// mask_ starts as a fixed eight-byte pattern: writeLocked XORs it out of incoming data, and both
// faces return it as the device value.
SimDevice::SimDevice()
    : firmwareId_("QLX_MBD07_FW402"),
      mask_{0x3C, 0xA5, 0x5A, 0xC3, 0x96, 0x69, 0x0F, 0x1E},
      buildField_("402"),
      flash_(kFlashBlocks * kBlockSize, '\0'),
      replyArea_(kReplyAreaSize, '\0')
{
    // Old firmware: anything but erased flash.
    for (int i = 0; i < flash_.size(); ++i)
        flash_[i] = char(uint8_t(i * 131 + 17) ^ uint8_t(i >> 10));
}

// ---- configuration -------------------------------------------------------------

void SimDevice::setGeneration(Generation generation) { Lock l(lock_); generation_ = generation; }
SimDevice::Generation SimDevice::generation() const { Lock l(lock_); return generation_; }
void SimDevice::setMode(Mode mode) { Lock l(lock_); mode_ = mode; }
SimDevice::Mode SimDevice::mode() const { Lock l(lock_); return mode_; }
void SimDevice::setFirmwareId(const QByteArray &id) { Lock l(lock_); firmwareId_ = id; }
void SimDevice::setBootloaderId(const QByteArray &id) { Lock l(lock_); bootloaderId_ = id; }
QByteArray SimDevice::currentId() const { Lock l(lock_); return idLocked(); }
void SimDevice::setMask(const SimMask &mask) { Lock l(lock_); mask_ = mask; }
SimMask SimDevice::mask() const { Lock l(lock_); return mask_; }
void SimDevice::setBuildNumber(int build) { Lock l(lock_); buildField_ = QByteArray::number(build); }
void SimDevice::setBuildField(const QByteArray &raw) { Lock l(lock_); buildField_ = raw; }

void SimDevice::setSilent(bool silent) { Lock l(lock_); silent_ = silent; }
bool SimDevice::silent() const { Lock l(lock_); return silent_; }
// Clamped to 0..kDriveFileSize; driveFile cuts its result to this length.
void SimDevice::setDriveFileSize(int size) { Lock l(lock_); driveFileSize_ = qBound(0, size, int(kDriveFileSize)); }
void SimDevice::setDriveFileMissing(bool missing) { Lock l(lock_); driveFileMissing_ = missing; }
// Reports missing while unplugged too, matching driveFile, which returns nothing in either case.
bool SimDevice::driveFileMissing() const { Lock l(lock_); return driveFileMissing_ || unplugged_; }
void SimDevice::setDriveFileUnopenable(bool unopenable) { Lock l(lock_); driveFileUnopenable_ = unopenable; }
bool SimDevice::driveFileUnopenable() const { Lock l(lock_); return driveFileUnopenable_; }
// Takes effect in the next commandSector call, which consumes it.
void SimDevice::loseDriveFileAfterNextCommand(DriveFileLoss loss) { Lock l(lock_); pendingLoss_ = loss; }

// Patches are applied in order after the built fields, so a later patch wins over an earlier one
// and over the ID, boot ID, mask and build fields.
void SimDevice::patchIdentificationBlock(int offset, const QByteArray &bytes)
{
    Lock l(lock_);
    blockPatches_.append({offset, bytes});
}

void SimDevice::corruptBlockOnWrite(int block) { Lock l(lock_); corruptBlocks_.insert(block); }
void SimDevice::answerEveryRequestTwice(bool twice) { Lock l(lock_); answersTwice_ = twice; }
bool SimDevice::answersTwice() const { Lock l(lock_); return answersTwice_; }
// Counts writes into the block: with writesTaken 2 the first write goes through and the second is
// programmed but its request fails as the device unplugs; with 0 the first write is refused
// unprogrammed.
void SimDevice::unplugWhenBlockIsWritten(int block, int writesTaken)
{
    Lock l(lock_);
    unplugAtBlock_ = block;
    unplugAfterWrites_ = qMax(0, writesTaken);
    writesIntoUnplugBlock_ = 0;
    // Turns off the word-by-word mode of unplugInsideBlock so takeWriteLocked uses the write
    // count.
    unplugAfterWords_ = -1;
}

// Leaves the write counter untouched; word mode takes precedence in takeWriteLocked for any write
// no longer than the piece size.
void SimDevice::unplugInsideBlock(int block, int words)
{
    Lock l(lock_);
    unplugAtBlock_ = block;
    unplugAfterWords_ = qMax(0, words);
    wordsIntoUnplugBlock_ = 0;
}

bool SimDevice::unplugged() const { Lock l(lock_); return unplugged_; }
// Only clears unplugged_: the block trigger stays configured with its counter already at the
// limit, so the next write into that block unplugs again.
void SimDevice::plugBackIn() { Lock l(lock_); unplugged_ = false; }

// One-shot: whichever face first sees a write into the block loses it and clears the setting.
void SimDevice::loseNextWriteIntoBlock(int block) { Lock l(lock_); loseWriteBlock_ = block; }

void SimDevice::failDriveFromBlock(int block, DriveFault fault)
{
    Lock l(lock_);
    driveFaultFromBlock_ = block;
    pendingDriveFault_ = fault;
    driveFault_ = DriveFault::None;
}

// A refused command write is modelled as the NoSpace drive fault.
void SimDevice::refuseCommandWritesFromBlock(int block) { failDriveFromBlock(block, DriveFault::NoSpace); }

// Scans bytes as consecutive sectors, reading the opcode at byte 2 and the address at bytes 3-6;
// at + 7 <= size ensures those bytes exist even in a short last sector. A triggered drive fault is
// kept and returned for every later call until failDriveFromBlock resets it, while a lost write
// reports WriteError for this call only.
SimDevice::DriveFault SimDevice::commandWriteFault(const QByteArray &bytes)
{
    Lock l(lock_);
    bool lost = false;
    for (int at = 0; at + 7 <= bytes.size(); at += kSectorSize) {
        const uint8_t *sector = sim::bytesOf(bytes) + at;
        const int block = blockIndexLocked(sim::getLe(sector + 3, 4));
        // Addresses outside the application area give block -1 and never match a configured block.
        if (driveFault_ == DriveFault::None && driveFaultFromBlock_ >= 0 && block == driveFaultFromBlock_)
            driveFault_ = pendingDriveFault_;
        if (loseWriteBlock_ >= 0 && sector[2] == kOpWriteData && block == loseWriteBlock_) {
            loseWriteBlock_ = -1;
            lost = true;
        }
    }
    if (driveFault_ != DriveFault::None)
        return driveFault_;
    return lost ? DriveFault::WriteError : DriveFault::None;
}

SimDevice::DriveFault SimDevice::driveFault() const { Lock l(lock_); return driveFault_; }

// Once any erase, CRC or write request touches the block, answeringEmpty_ latches and every later
// HID reply is empty, whatever its command, until this is called again.
void SimDevice::answerEmptyFromBlock(int block)
{
    Lock l(lock_);
    emptyAnswersFromBlock_ = block;
    answeringEmpty_ = false;
}

// The request is still recorded; only its answer is withheld, and only while the device is in the
// given mode.
void SimDevice::leaveRequestUnanswered(uint8_t command, Mode mode)
{
    Lock l(lock_);
    unansweredCommand_ = command;
    unansweredMode_ = mode;
}

void SimDevice::takeSectorsOfAWriteLastFirst(bool lastFirst) { Lock l(lock_); sectorsLastFirst_ = lastFirst; }
bool SimDevice::takesSectorsLastFirst() const { Lock l(lock_); return sectorsLastFirst_; }

// ---- flash ---------------------------------------------------------------------

QByteArray SimDevice::flashBlock(int block) const
{
    Lock l(lock_);
    if (block < 0 || block >= kFlashBlocks)
        return {};
    return flash_.mid(block * kBlockSize, kBlockSize);
}

// Content longer than a block is cut and shorter content is padded with erased 0xFF bytes, so 3
// bytes leave the rest of the block at 0xFF; out-of-range blocks are ignored.
void SimDevice::setFlashBlock(int block, const QByteArray &content)
{
    Lock l(lock_);
    if (block < 0 || block >= kFlashBlocks)
        return;
    QByteArray padded = content.left(kBlockSize);
    padded.append(QByteArray(kBlockSize - padded.size(), char(0xFF)));
    flash_.replace(block * kBlockSize, kBlockSize, padded);
}

QByteArray SimDevice::flash() const { Lock l(lock_); return flash_; }
uint32_t SimDevice::blockChecksum(int block) const { Lock l(lock_); return checksumLocked(block); }

// ---- records -------------------------------------------------------------------

QList<QByteArray> SimDevice::hidRequests() const { Lock l(lock_); return hidRequests_; }
QList<QByteArray> SimDevice::commandWrites() const { Lock l(lock_); return commandWrites_; }
QList<QByteArray> SimDevice::commandSectors() const { Lock l(lock_); return commandSectors_; }
QList<QByteArray> SimDevice::rejectedSectors() const { Lock l(lock_); return rejectedSectors_; }
QList<SimDriveRead> SimDevice::driveReads() const { Lock l(lock_); return driveReads_; }
QList<SimDriveAccess> SimDevice::driveTraffic() const { Lock l(lock_); return driveTraffic_; }
QList<SimFlashWrite> SimDevice::flashWrites() const { Lock l(lock_); return flashWrites_; }
QList<uint32_t> SimDevice::erasedAddresses() const { Lock l(lock_); return erasedAddresses_; }
QList<SimDevice::Mode> SimDevice::reboots() const { Lock l(lock_); return reboots_; }
int SimDevice::drive0ACount() const { Lock l(lock_); return drive0ACount_; }

void SimDevice::clearRecords()
{
    Lock l(lock_);
    hidRequests_.clear();
    commandWrites_.clear();
    commandSectors_.clear();
    rejectedSectors_.clear();
    driveReads_.clear();
    driveTraffic_.clear();
    flashWrites_.clear();
    erasedAddresses_.clear();
    reboots_.clear();
    drive0ACount_ = 0;
}

// ---- HID face --------------------------------------------------------------------

bool SimDevice::hidRequest(const QByteArray &request, QByteArray *reply)
{
    Lock l(lock_);
    // Truncated or zero-padded to one report and recorded before anything else, so even unanswered
    // requests appear with a uniform length.
    QByteArray payload = request.left(kReportSize);
    payload.append(QByteArray(kReportSize - payload.size(), '\0'));
    hidRequests_.append(payload);
    if (silent_ || unplugged_)
        return false;

    const uint8_t *in = sim::bytesOf(payload);
    // Checked before the switch, so a withheld command has no effect at all, not even a reboot.
    if (in[0] == unansweredCommand_ && mode_ == unansweredMode_)
        return false;
    QByteArray answer(kReportSize, '\0');
    uint8_t *out = sim::bytesOf(answer);
    const bool inBootloader = mode_ == Mode::Bootloader;
    const uint32_t address = kFlashBase | sim::getLe(in + 1, 3);
    const bool aboutABlock = in[0] == CMD_ERASE_BLOCK || in[0] == CMD_BLOCK_CRC || in[0] == CMD_WRITE_DATA;
    // Latches the empty-answer mode; it stays on for later requests about other blocks too.
    if (aboutABlock && emptyAnswersFromBlock_ >= 0 && blockIndexLocked(address) == emptyAnswersFromBlock_)
        answeringEmpty_ = true;

    switch (in[0]) {
    case CMD_GET_ID: {
        const QByteArray id = idLocked().left(kReportSize);
        answer.replace(0, id.size(), id);
        break;
    }
    case CMD_GET_MASK:
        std::copy(mask_.begin(), mask_.end(), out);
        break;
    case CMD_REBOOT:
        // Goes to the bootloader only when bytes 4-7 hold the guard word, otherwise to the
        // application; either way the request gets no reply.
        rebootLocked(sim::getLe(in + 4, 4) == kRebootGuardWord);
        return false;
    case CMD_ERASE_BLOCK:
        // Erase, CRC and write act only in bootloader mode; in application mode they are still
        // answered with a zeroed report.
        if (inBootloader)
            eraseLocked(address);
        break;
    case CMD_BLOCK_CRC:
        if (inBootloader) {
            const int block = blockIndexLocked(address);
            // An address outside the application area gets checksum 0.
            sim::putLe(out, 4, block < 0 ? 0 : checksumLocked(block));
        }
        break;
    case CMD_WRITE_DATA:
        // The lost write gets neither programming nor a reply; clearing the setting lets a retry
        // succeed.
        if (inBootloader && loseWriteBlock_ >= 0 && blockIndexLocked(address) == loseWriteBlock_) {
            loseWriteBlock_ = -1;
            return false;
        }
        // Length comes from bytes 4-5 and data from byte 6; a length above the piece size is
        // answered without being programmed, and false means the write unplugged the device.
        if (inBootloader
            && !takeWriteLocked(address, in + 6, int(sim::getLe(in + 4, 2)), int(kHidWritePieceBytes)))
            return false;
        break;
    default:
        break;
    }
    *reply = answeringEmpty_ ? QByteArray() : answer;
    return true;
}

// ---- drive face ------------------------------------------------------------------

bool SimDevice::commandSector(const QByteArray &sector)
{
    Lock l(lock_);
    // Recorded before the unplug check, so sectors sent to an unplugged device still appear in
    // commandSectors.
    commandSectors_.append(sector);
    if (unplugged_)
        return false;
    // The sector itself is still taken; only what the client reads next is lost.
    if (pendingLoss_ == DriveFileLoss::OpenFails)
        driveFileUnopenable_ = true;
    else if (pendingLoss_ == DriveFileLoss::Disappears)
        driveFileMissing_ = true;
    pendingLoss_ = DriveFileLoss::None;
    const uint8_t *in = sim::bytesOf(sector);
    // A sector counts only at exactly kSectorSize bytes, with the lead and marker bytes, and with
    // bytes 510-511 holding the big-endian CRC-16 of the first 510, as stampSectorCrc writes it.
    const bool wellFormed = sector.size() == kSectorSize && in[0] == kSectorLead && in[1] == kSectorMarker
        && sim::crc16Xmodem(in, 510) == ((in[510] << 8) | in[511]);
    if (!wellFormed) {
        rejectedSectors_.append(sector);
        return false;
    }

    const uint8_t opcode = in[2];
    // Every well-formed sector disarms the reboot, so kOpRebootCommit works only as the sector
    // right after kOpReboot; rejected sectors return earlier and leave it armed.
    const bool armed = rebootArmed_;
    rebootArmed_ = false;
    const bool inBootloader = mode_ == Mode::Bootloader;
    const uint32_t address = sim::getLe(in + 3, 4);

    switch (opcode) {
    case kOpDeviceValue:
        replyArea_.fill('\0');
        std::copy(mask_.begin(), mask_.end(), sim::bytesOf(replyArea_));
        break;
    case kOpReboot:
        rebootArmed_ = true;
        break;
    case kOpRebootCommit:
        // A nonzero byte 3 reboots into the bootloader.
        if (armed)
            rebootLocked(in[3] != 0);
        break;
    case kOpDrive0A:
        ++drive0ACount_;
        break;
    case kOpEraseBlock:
        if (inBootloader)
            eraseLocked(address);
        break;
    case kOpBlockCrc:
        if (inBootloader) {
            const int block = blockIndexLocked(address);
            replyArea_.fill('\0');
            // Gen2 answers with the 2-byte CRC-16, Gen3 with the 4-byte CRC-32, little-endian at
            // the start of the zeroed reply area.
            sim::putLe(sim::bytesOf(replyArea_), generation_ == Generation::Gen2 ? 2 : 4,
                       block < 0 ? 0 : checksumLocked(block));
        }
        break;
    case kOpWriteData:
        // On this face the length sits in bytes 7-8 and the data starts at byte 12.
        if (inBootloader
            && !takeWriteLocked(address, in + 12, int(sim::getLe(in + 7, 2)), int(kDriveWritePieceBytes)))
            return false;
        break;
    default:
        break;
    }
    return true;
}

// Entries go to both the command-write list and the combined traffic log, in which true marks a
// write.
void SimDevice::recordCommandWrite(const QByteArray &bytes)
{
    Lock l(lock_);
    commandWrites_.append(bytes);
    driveTraffic_.append({true, bytes, {}});
}

// The file is the reply area, zero padding up to kIdBlockOffset, then the identification block,
// cut to driveFileSize_; it is empty when missing or unplugged.
QByteArray SimDevice::driveFile() const
{
    Lock l(lock_);
    if (driveFileMissing_ || unplugged_)
        return {};
    QByteArray file = replyArea_;
    file.append(QByteArray(kIdBlockOffset - file.size(), '\0'));
    file.append(identificationBlockLocked());
    return file.left(driveFileSize_);
}

void SimDevice::recordDriveRead(int64_t offset, int length)
{
    Lock l(lock_);
    driveReads_.append({offset, length});
    driveTraffic_.append({false, {}, {offset, length}});
}

// ---- inside ----------------------------------------------------------------------

QByteArray SimDevice::idLocked() const
{
    // Application mode gives the firmware ID; bootloader mode gives the configured bootloader ID
    // or the generation's default.
    if (mode_ == Mode::Application)
        return firmwareId_;
    if (!bootloaderId_.isEmpty())
        return bootloaderId_;
    return generation_ == Generation::Gen2 ? kGen2BootId : kGen3BootId;
}

QByteArray SimDevice::identificationBlockLocked() const
{
    QByteArray block(kBlockSize, '\0');
    const QByteArray id = idLocked().left(kIdBootIdOffset);
    block.replace(0, id.size(), id);
    // Only Gen3 blocks carry the boot ID and mask; the boot ID uses the bootloader ID setting or
    // the Gen3 default, even in application mode.
    if (generation_ == Generation::Gen3) {
        const QByteArray bootId = (bootloaderId_.isEmpty() ? kGen3BootId : bootloaderId_).left(kIdDeviceValueOffset - kIdBootIdOffset);
        block.replace(kIdBootIdOffset, bootId.size(), bootId);
        std::copy(mask_.begin(), mask_.end(), sim::bytesOf(block) + kIdDeviceValueOffset);
    }
    const QByteArray build = buildField_.left(kIdBuildLength);
    block.replace(kIdBuildOffset, build.size(), build);
    for (const auto &patch : blockPatches_) {
        // Offsets are clamped into the block and bytes cut to fit: an offset past the end writes
        // nothing, a negative one writes from 0.
        const int offset = qBound(0, patch.first, int(kBlockSize));
        const QByteArray bytes = patch.second.left(kBlockSize - offset);
        block.replace(offset, bytes.size(), bytes);
    }
    return block;
}

int SimDevice::blockIndexLocked(uint32_t address) const
{
    // flash_ index 0 is APP_START; addresses outside kFlashBlocks blocks from there give -1.
    if (address < APP_START || address >= APP_START + uint32_t(kFlashBlocks * kBlockSize))
        return -1;
    return int((address - APP_START) / kBlockSize);
}

uint32_t SimDevice::checksumLocked(int block) const
{
    if (block < 0 || block >= kFlashBlocks)
        return 0;
    const uint8_t *data = sim::bytesOf(flash_) + block * kBlockSize;
    return generation_ == Generation::Gen2 ? sim::crc16Xmodem(data, kBlockSize)
                                           : sim::crc32Ieee(data, kBlockSize);
}

void SimDevice::eraseLocked(uint32_t address)
{
    // Every erase address is recorded, even one outside the application area, which changes no
    // flash.
    erasedAddresses_.append(address);
    const int block = blockIndexLocked(address);
    if (block >= 0)
        flash_.replace(block * kBlockSize, kBlockSize, QByteArray(kBlockSize, char(0xFF)));
}

// Records the bytes as received, then unmasks each with the mask byte for its offset modulo 8 and
// ANDs it into flash, since programming only clears bits: flash 0xF0 and plain 0x3C give 0x30.
// Bytes outside the application area are skipped.
void SimDevice::writeLocked(uint32_t address, const uint8_t *data, int length)
{
    flashWrites_.append({address, QByteArray(reinterpret_cast<const char *>(data), length)});
    std::set<int> damaged;
    for (int i = 0; i < length; ++i) {
        const uint32_t at = address + uint32_t(i);
        const int block = blockIndexLocked(at);
        if (block < 0)
            continue;
        const uint32_t offset = at - APP_START;
        const uint8_t plain = data[i] ^ mask_[offset % 8];
        flash_[int(offset)] = char(uint8_t(flash_[int(offset)]) & plain);
        // A corrupted block has bit 0 of its first byte in each call flipped; damaged is per call,
        // so every write into it carries one bad byte.
        if (corruptBlocks_.count(block) && damaged.insert(block).second)
            flash_[int(offset)] = char(flash_[int(offset)] ^ 0x01);
    }
}

bool SimDevice::takeWriteLocked(uint32_t address, const uint8_t *data, int length, int maxLength)
{
    const bool watched = unplugAtBlock_ >= 0 && blockIndexLocked(address) == unplugAtBlock_;
    // Word mode programs whole 4-byte words until the budget runs out: with 3 words left a 16-byte
    // write programs 12 bytes and unplugs; with 0 left nothing is written and the device unplugs
    // at once.
    if (watched && unplugAfterWords_ >= 0 && length <= maxLength) {
        // Word by word, until the power goes.
        const int words = (length + 3) / 4;
        const int left = unplugAfterWords_ - wordsIntoUnplugBlock_;
        const int programmed = qMin(words, left);
        if (programmed > 0)
            writeLocked(address, data, qMin(length, programmed * 4));
        wordsIntoUnplugBlock_ += programmed;
        if (wordsIntoUnplugBlock_ == unplugAfterWords_)
            unplugged_ = true;
        return !unplugged_;
    }
    // The budget of writes is already used, so this write unplugs the device without programming.
    if (watched && writesIntoUnplugBlock_ == unplugAfterWrites_) {
        unplugged_ = true;
        return false;
    }
    // Oversized writes skip programming but still count toward the unplug trigger.
    if (length <= maxLength)
        writeLocked(address, data, length);
    if (watched && ++writesIntoUnplugBlock_ == unplugAfterWrites_)
        unplugged_ = true;
    return !unplugged_;
}

// Each reboot is recorded with the mode it ends in.
void SimDevice::rebootLocked(bool toBootloader)
{
    mode_ = toBootloader ? Mode::Bootloader : Mode::Application;
    reboots_.append(mode_);
}

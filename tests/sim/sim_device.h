#pragma once
// SimDevice: the dumper as its firmware and bootloaders behave, without any I/O.
// The faces (SimHid, SimDriveMount) run on their own threads and feed it
// requests; tests configure it, bend it into odd shapes and read what it saw.
// Every member is thread-safe.
//
// What it plays:
// - the application firmware: answers CMD_GET_ID (0x11) with its firmware id and
//   CMD_GET_MASK (0x10) with its 8-byte device value; flash commands are
//   answered with a zero report and do nothing;
// - the bootloader of its generation (2: "BOOT_QLX_M7_400", CRC-16/XMODEM block
//   checksums; 3: "BOOT_QLX_M7_V002", CRC-32): erase (0x17), block checksum
//   (0x16), write (0x19), and the same as drive opcodes 0xE0, 0xE2, 0xE4; the
//   drive's reply area holds a checksum in 2 bytes (generation 2) or 4 (3);
// - reboot: HID 0x14 with kRebootGuardWord in bytes 4-7 enters the bootloader,
//   without it the application; drive 0x07 then 0xFF, flag in byte 3. The mode
//   switches at once and the faces stay connected.
// - flash: kFlashBlocks blocks of 1 KiB from APP_START, holding old content at
//   first. Like NOR flash, programming only clears bits, so a block written
//   without an erase shows up in its checksum. Written data is un-masked first:
//   byte i of a write at address a is XORed with mask[(a - APP_START + i) % 8].

#include "device/link_constants.h"
#include "device/wire.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <cstdint>
#include <mutex>
#include <set>

using SimMask = std::array<uint8_t, 8>;

struct SimFlashWrite {
    uint32_t address;   // full 32-bit flash address
    QByteArray data;    // as received, still masked
};

struct SimDriveRead {
    int64_t offset;
    int length;
};

// One access to the drive's files, as it reached the device.
struct SimDriveAccess {
    bool commandWrite;   // a write call to CMD.CMD, else a read of K-DRIVER.DMP
    QByteArray bytes;    // what the write call carried
    SimDriveRead read;
};

class SimDevice {
public:
    enum class Mode { Application, Bootloader };
    enum class Generation { Gen2 = 2, Gen3 = 3 };

    static constexpr int kBlockSize = kFirmwareBlockBytes;
    static constexpr int kFlashBlocks = 40;
    static constexpr int kReportSize = kHidPayloadSize;
    static constexpr int kSectorSize = int(kCommandSectorSize);
    // The reply area, then the identification block at 8192.
    static constexpr int kDriveFileSize = ::kIdBlockOffset + kDriveUnitSize;
    static constexpr int kIdBlockOffset = ::kIdBlockOffset;
    static constexpr int kReplyAreaSize = kDriveUnitSize;

    // Generation 2, application mode, id "QLX_MBD07_FW402", build field "402",
    // a mask without 0xFF bytes, old (not erased) flash.
    SimDevice();

    // ---- configuration -------------------------------------------------------
    void setGeneration(Generation generation);
    Generation generation() const;
    void setMode(Mode mode);
    Mode mode() const;
    // The application's id, reported in application mode (may be 64 bytes or
    // more: the HID reply carries the first 64, the drive block the first 256).
    void setFirmwareId(const QByteArray &id);
    // The bootloader's id; by default the one of its generation.
    void setBootloaderId(const QByteArray &id);
    // The id that the device reports now, by mode.
    QByteArray currentId() const;
    void setMask(const SimMask &mask);
    SimMask mask() const;
    // Written as decimal ASCII at offset 1016 of the identification block.
    void setBuildNumber(int build);
    // Raw bytes at 1016 instead (at most 8), e.g. "  42xyz" or no digits at all.
    void setBuildField(const QByteArray &raw);

    // ---- odd devices -----------------------------------------------------------
    // HID requests are recorded but never answered.
    void setSilent(bool silent);
    bool silent() const;
    // K-DRIVER.DMP is cut to this size (the identification block then reads short).
    void setDriveFileSize(int size);
    // The drive carries no K-DRIVER.DMP at all.
    void setDriveFileMissing(bool missing);
    bool driveFileMissing() const;
    // K-DRIVER.DMP is listed, but opening it fails with EIO.
    void setDriveFileUnopenable(bool unopenable);
    bool driveFileUnopenable() const;
    // Makes K-DRIVER.DMP unreadable once the next complete command sector has
    // arrived (valid or not), as a device that drops off after a command:
    // OpenFails sets driveFileUnopenable, Disappears sets driveFileMissing.
    enum class DriveFileLoss { None, OpenFails, Disappears };
    void loseDriveFileAfterNextCommand(DriveFileLoss loss);
    // Overwrites bytes of the identification block after it is built (offset
    // relative to the block), e.g. a lower-case first byte or "BOOT" at 256.
    void patchIdentificationBlock(int offset, const QByteArray &bytes);
    // Every write into this block (index from APP_START) stores a damaged byte,
    // so the block's checksum no longer matches.
    void corruptBlockOnWrite(int block);

    // Every HID request that gets an answer gets it twice, back to back: the
    // second stands for a late answer that arrived before the next request.
    void answerEveryRequestTwice(bool twice);
    bool answersTwice() const;
    // The device is pulled out once `writesTaken` writes into this block (index
    // from APP_START) have been carried out: right after the last of them, or
    // with 0 the moment the first one arrives. What arrives afterwards is lost,
    // HID links hang up and opens fail, and the drive's K-DRIVER.DMP is gone.
    void unplugWhenBlockIsWritten(int block, int writesTaken = 0);
    // The same, counted in words: the device programs each write word by word,
    // in the order it takes the writes, and loses its power once `words` words
    // of this block are programmed, in the middle of a write too.
    void unplugInsideBlock(int block, int words);
    bool unplugged() const;
    // Back after an unplug, in the mode it had, with its flash as the cut left it.
    void plugBackIn();
    // The next write into this block is lost on its way: over HID it gets no
    // answer, over the drive the write to CMD.CMD that carries it fails with
    // EIO. Nothing of it is programmed; what follows arrives as usual.
    void loseNextWriteIntoBlock(int block);

    // How the drive fails on the computer's side once it has begun to.
    enum class DriveFault {
        None,
        NoSpace,         // writes to CMD.CMD fail with ENOSPC
        ReadOnly,        // writes and opens for writing fail with EROFS
        WriteError,      // writes to CMD.CMD fail with EIO
        SyncError,       // writes seem to succeed but never arrive; fsync fails with EIO
        ReplyReadError,  // reads of K-DRIVER.DMP fail with EIO
    };
    // From the first write to CMD.CMD that carries a command for this block
    // (index from APP_START) on, the drive fails as fault says, that write
    // included.
    void failDriveFromBlock(int block, DriveFault fault);
    // failDriveFromBlock(block, NoSpace): a drive that is full.
    void refuseCommandWritesFromBlock(int block);
    // The face asks before it takes a write to CMD.CMD: the fault it meets;
    // None, ReplyReadError: it is taken.
    DriveFault commandWriteFault(const QByteArray &bytes);
    // The fault in force now, for opens, flushes and reads.
    DriveFault driveFault() const;

    // From the first HID request about this block (erase, checksum, write) on,
    // every answer is an empty report; the requests are still carried out.
    void answerEmptyFromBlock(int block);
    // HID requests with this command byte get no answer while the device runs
    // in this mode.
    void leaveRequestUnanswered(uint8_t command, Mode mode);
    // The sectors that one write to CMD.CMD completes arrive last first, as on
    // a file system that lays the file's clusters out backwards.
    void takeSectorsOfAWriteLastFirst(bool lastFirst);
    bool takesSectorsLastFirst() const;

    // ---- flash ---------------------------------------------------------------
    QByteArray flashBlock(int block) const;
    void setFlashBlock(int block, const QByteArray &content);
    // kFlashBlocks * kBlockSize bytes from APP_START.
    QByteArray flash() const;
    // The checksum the bootloader reports for the block at this index.
    uint32_t blockChecksum(int block) const;

    // ---- records -------------------------------------------------------------
    QList<QByteArray> hidRequests() const;      // 64 bytes each, in order
    QList<QByteArray> commandWrites() const;    // bytes of every write call to CMD.CMD
    QList<QByteArray> commandSectors() const;   // every complete sector, valid or not
    QList<QByteArray> rejectedSectors() const;  // bad lead bytes or CRC
    QList<SimDriveRead> driveReads() const;     // reads of K-DRIVER.DMP that reached the device
    QList<SimDriveAccess> driveTraffic() const; // both of the above, in their order
    QList<SimFlashWrite> flashWrites() const;   // every executed write
    QList<uint32_t> erasedAddresses() const;    // every executed erase
    QList<Mode> reboots() const;                // target of every reboot
    int drive0ACount() const;
    void clearRecords();

    // ---- the faces call these ----------------------------------------------------
    // One 64-byte HID request (report ID already stripped). Returns true and fills
    // reply (64 bytes) when the device answers.
    bool hidRequest(const QByteArray &request, QByteArray *reply);
    // One complete 512-byte command sector written to CMD.CMD; false when rejected.
    bool commandSector(const QByteArray &sector);
    void recordCommandWrite(const QByteArray &bytes);
    // The content of K-DRIVER.DMP now (empty when it is missing).
    QByteArray driveFile() const;
    void recordDriveRead(int64_t offset, int length);

private:
    QByteArray idLocked() const;
    QByteArray identificationBlockLocked() const;
    int blockIndexLocked(uint32_t address) const;
    uint32_t checksumLocked(int block) const;
    void eraseLocked(uint32_t address);
    void writeLocked(uint32_t address, const uint8_t *data, int length);
    // Carries out a write unless the device is pulled out first; false when
    // the device is gone afterwards, and there is nobody to answer.
    bool takeWriteLocked(uint32_t address, const uint8_t *data, int length, int maxLength);
    void rebootLocked(bool toBootloader);

    mutable std::mutex lock_;
    Generation generation_ = Generation::Gen2;
    Mode mode_ = Mode::Application;
    QByteArray firmwareId_;
    QByteArray bootloaderId_;   // empty: the default of the generation
    SimMask mask_{};
    QByteArray buildField_;
    bool silent_ = false;
    int driveFileSize_ = kDriveFileSize;
    bool driveFileMissing_ = false;
    bool driveFileUnopenable_ = false;
    DriveFileLoss pendingLoss_ = DriveFileLoss::None;
    QList<QPair<int, QByteArray>> blockPatches_;
    std::set<int> corruptBlocks_;
    bool answersTwice_ = false;
    int unplugAtBlock_ = -1;
    int unplugAfterWrites_ = 0;
    int writesIntoUnplugBlock_ = 0;
    int unplugAfterWords_ = -1;   // -1: counted in writes
    int wordsIntoUnplugBlock_ = 0;
    bool unplugged_ = false;
    int loseWriteBlock_ = -1;
    int driveFaultFromBlock_ = -1;
    DriveFault pendingDriveFault_ = DriveFault::None;
    DriveFault driveFault_ = DriveFault::None;
    int emptyAnswersFromBlock_ = -1;
    bool answeringEmpty_ = false;
    int unansweredCommand_ = -1;
    Mode unansweredMode_ = Mode::Application;
    bool sectorsLastFirst_ = false;
    QByteArray flash_;
    QByteArray replyArea_;
    bool rebootArmed_ = false;

    QList<QByteArray> hidRequests_;
    QList<QByteArray> commandWrites_;
    QList<QByteArray> commandSectors_;
    QList<QByteArray> rejectedSectors_;
    QList<SimDriveRead> driveReads_;
    QList<SimDriveAccess> driveTraffic_;
    QList<SimFlashWrite> flashWrites_;
    QList<uint32_t> erasedAddresses_;
    QList<Mode> reboots_;
    int drive0ACount_ = 0;
};

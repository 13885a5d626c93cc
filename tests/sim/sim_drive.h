#pragma once
// SimDriveMount: the device's removable drive, a FUSE file system served by a
// thread of the test process and mounted on an empty folder.
//
// Its root holds
// - "K-DRIVER.DMP", read-only, the device's reply area and identification
//   block (SimDevice::driveFile()). The kernel may keep it in the page cache
//   (keep_cache, no direct I/O, no invalidation on attribute changes), so a
//   client that reads without bypassing the cache sees a stale reply, just as
//   a cached read of the real drive would; SimDriveOptions can turn that off.
//   Opening it fails with EIO while SimDevice::driveFileUnopenable().
// - ".windows-label", only when SimDriveOptions asks for it.
// - a damaged file, read-only, only when SimDriveOptions asks for it.
// - "CMD.CMD", created or truncated by the client; every 512-byte sector is
//   handed to the device as soon as all its bytes have been written (those
//   that one write completes in file order, or last first where the device
//   asks for it). A write meets the drive's fault (SimDevice::DriveFault):
//   it fails with ENOSPC, EROFS or EIO, or seems to succeed and is lost.
//   Reads of K-DRIVER.DMP, opens of CMD.CMD for writing and fsync fail as
//   the fault in force says.
//
// Unmounts itself in the destructor (lazily, so an fd a test leaked can't keep
// it). A mount left behind by a crashed test run is swept away the next time a
// mount is made.

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <sys/types.h>

class SimDevice;

struct SimDriveOptions {
    // False serves K-DRIVER.DMP with direct I/O, for a client whose unbuffered
    // open doesn't bypass the page cache (Wine opens FILE_FLAG_NO_BUFFERING
    // files as plain files).
    bool pageCache = true;
    // Not empty: the root also holds a read-only ".windows-label" with this
    // text, where Wine reads the label of a drive mapped to a folder.
    QByteArray windowsLabel;
    // Not empty: the root also holds a read-only file of this name and these
    // bytes, whose reads fail with EIO from byte damagedFrom on, as over a bad
    // sector. It is served with direct I/O, so a read that starts before that
    // byte gives the bytes up to it, and the next one fails.
    QByteArray damagedFileName;
    QByteArray damagedFileBytes;
    int damagedFrom = 0;
};

class SimDriveMount {
public:
    // False, with the reason, when /dev/fuse is missing or a mount fails here;
    // tests then QSKIP with that text. Tries a mount once per process.
    static bool available(QString *why = nullptr);

    // Mounts at mountPoint, an existing empty folder.
    SimDriveMount(SimDevice &device, const QString &mountPoint, const SimDriveOptions &options = {});
    ~SimDriveMount();
    SimDriveMount(const SimDriveMount &) = delete;
    SimDriveMount &operator=(const SimDriveMount &) = delete;

    bool isMounted() const;
    QString errorString() const;
    QString mountPoint() const;
    // The mount's device number (0:NN), as it appears in mountinfo.
    dev_t deviceNumber() const;
    // The mount's line from /proc/self/mountinfo.
    QByteArray mountInfoLine() const;
    // What reached CMD.CMD, in order: "write N" for every write call, "sector
    // HEX" for every complete sector handed to the device, "sync" for every
    // fsync, "refused N" for a write the drive failed, "lost N" for one it
    // seemed to take and lost. Two clients that send the same commands give
    // the same lines.
    QList<QByteArray> commandTraffic() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The simulator's drive face: the device's files served over FUSE.

#include "tests/sim/sim_bytes.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/support/device_value.h"
#include "tests/support/files.h"
#include "tests/support/requests.h"
#include "tests/support/sim_attach.h"
#include "tests/support/sim_test_helpers.h"

#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>


namespace {

// Page-aligned heap buffer for reads opened with O_DIRECT, which needs a suitably aligned user
// buffer; 4096 covers the usual page and block size. The destructor frees the memory, and data
// stays null if the allocation fails.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t size) : size(size)
    {
        if (posix_memalign(&data, 4096, size) != 0)
            data = nullptr;
    }
    ~AlignedBuffer() { std::free(data); }
    void *data = nullptr;
    size_t size;
};

// Reads the reply area the way a cache-blind client would (flags 0), or past
// the cache (O_DIRECT).
QByteArray readReplyArea(const QString &root, int extraFlags, bool dropCacheFirst = false)
{
    // Reads the first 1024 bytes of the served file, which is where the device puts its reply. An
    // empty array means either the open failed or the read was short, so tests can use isEmpty()
    // to detect a lost or unopenable file.
    const QByteArray path = QFile::encodeName(root + "/K-DRIVER.DMP");
    const int fd = ::open(path.constData(), O_RDONLY | extraFlags);
    if (fd < 0)
        return {};
    // POSIX_FADV_DONTNEED evicts the file's cached pages, so the buffered pread that follows has
    // to fetch the bytes from the FUSE side again rather than reuse an older copy.
    if (dropCacheFirst)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    AlignedBuffer buffer(1024);
    // Reads at offset 0 with pread, so the position of the new descriptor does not matter. A full
    // 1024 bytes is required, because the caller slices the head of the reply.
    const ssize_t n = ::pread(fd, buffer.data, 1024, 0);
    ::close(fd);
    return n == 1024 ? QByteArray(static_cast<const char *>(buffer.data), 1024) : QByteArray();
}

// Writes every chunk through one descriptor, so the FUSE side sees each chunk as its own write.
// The caller can therefore control how sectors are split or joined across writes.
bool writeCommandFile(const QString &root, const QList<QByteArray> &writes)
{
    const QByteArray path = QFile::encodeName(root + "/CMD.CMD");
    // O_TRUNC makes each call a fresh start on CMD.CMD. As driveFaceCarriesOutSectorsAsWritten
    // shows, a partial sector left by an earlier call is dropped rather than completed.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (const QByteArray &bytes : writes)
        ok = ok && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // fsync is evaluated before ok, so the one sync at the end is issued even after a failed
    // write. commandTrafficInOrder expects exactly one "sync" after all the writes.
    ok = ::fsync(fd) == 0 && ok;
    // close runs whatever happened before, so the descriptor is never leaked; its failure also
    // fails the call.
    return ::close(fd) == 0 && ok;
}

} // namespace

class TestSimDrive : public QObject {
    Q_OBJECT

private slots:
    void driveFaceServesFiles();
    void driveFaceCarriesOutSectorsAsWritten();
    void keepCacheMakesBufferedReadsStale();
    void withoutPageCacheEveryReadReachesTheDevice();
    void commandTrafficInOrder();
    void driveFileLostAfterNextCommand_data();
    void driveFileLostAfterNextCommand();
};

void TestSimDrive::driveFaceServesFiles()
{
    REQUIRE_DRIVES();
    SimDevice device;
    device.setMask(kMask);
    QTemporaryDir dir;
    SimDriveMount mount(device, dir.path());
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QString root = mount.mountPoint();

    // Before any command the mount lists the reply file alone; CMD.CMD only appears once a client
    // creates it.
    QCOMPARE(QDir(root).entryList(QDir::Files), QStringList{"K-DRIVER.DMP"});
    QCOMPARE(fileContent(root + "/K-DRIVER.DMP"), device.driveFile());
    // The reply file is read-only, and no name other than the command file can be created for
    // writing.
    QVERIFY(!QFile(root + "/K-DRIVER.DMP").open(QIODevice::WriteOnly));
    QVERIFY(!QFile(root + "/OTHER.TXT").open(QIODevice::WriteOnly));

    QVERIFY(writeCommandFile(root, {commandSector(0x04)}));
    QCOMPARE(QDir(root).entryList(QDir::Files), (QStringList{"CMD.CMD", "K-DRIVER.DMP"}));
    // A 0x04 sector makes the device put the value bytes at the head of the reply. O_DIRECT is
    // used here so the check cannot be answered from a stale page.
    QCOMPARE(readReplyArea(root, O_DIRECT).left(8), valueBytes());
    QCOMPARE(device.commandWrites(), QList<QByteArray>{commandSector(0x04)});
    // The O_DIRECT read has to reach the device, which records it as a drive read.
    QVERIFY(!device.driveReads().isEmpty());

    QVERIFY(mount.deviceNumber() != 0);
    QVERIFY(mount.mountInfoLine().contains(QFile::encodeName(root)));

    // Hiding the file on the device side takes effect on the mounted view with no remount.
    device.setDriveFileMissing(true);
    QVERIFY(!QFile::exists(root + "/K-DRIVER.DMP"));
}

void TestSimDrive::driveFaceCarriesOutSectorsAsWritten()
{
    REQUIRE_DRIVES();
    SimDevice device;
    QTemporaryDir dir;
    SimDriveMount mount(device, dir.path());
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QString root = mount.mountPoint();

    const QByteArray first = commandSector(0x0A);
    QByteArray bad = commandSector(0x0A);
    // Byte 510 is inside the sector's trailing two-byte CRC, so flipping bit 0x40 gives a sector
    // that the device sees but rejects.
    bad[510] = char(bad[510] ^ 0x40);
    // Two sectors in one write, then one sector split over two writes.
    QVERIFY(writeCommandFile(root, {first + bad, first.left(300), first.mid(300)}));
    // The three writes arrive as three separate write calls: first+bad as 1024 bytes, then 300
    // bytes and 212 bytes.
    QCOMPARE(device.commandWrites().size(), 3);
    // The 1024-byte write yields two sectors, and the 300- and 212-byte writes are joined into one
    // 512-byte sector. Rejected sectors are still listed.
    QCOMPARE(device.commandSectors(), (QList<QByteArray>{first, bad, first}));
    QCOMPARE(device.rejectedSectors(), QList<QByteArray>{bad});
    // Only the two sectors that were accepted count as 0x0A commands; the bad one does not.
    QCOMPARE(device.drive0ACount(), 2);

    // A truncating open starts afresh: the half sector left behind is dropped.
    QVERIFY(writeCommandFile(root, {first.left(100)}));
    // On its own, this 412-byte write (512 − 100) is not a whole sector. The 100 bytes before it
    // were discarded by the truncating open, so no fourth sector forms.
    QVERIFY(writeCommandFile(root, {first.mid(100)}));
    QCOMPARE(device.commandSectors().size(), 3);
    // The file's size shows only what was written since the last truncating open, which here is
    // 412 bytes.
    QCOMPARE(QFileInfo(root + "/CMD.CMD").size(), qint64(412));
}

void TestSimDrive::keepCacheMakesBufferedReadsStale()
{
    REQUIRE_DRIVES();
    SimDevice device;
    device.setMask(kMask);
    QTemporaryDir dir;
    SimDriveMount mount(device, dir.path());
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QString root = mount.mountPoint();
    const QByteArray maskBytes = valueBytes();

    // This buffered read caches the reply area while it still holds zeros, before any command has
    // been sent.
    QCOMPARE(readReplyArea(root, 0).left(8), QByteArray(8, '\0'));   // now in the page cache
    QVERIFY(writeCommandFile(root, {commandSector(0x04)}));
    // The device has already changed its reply, so any stale read comes from the kernel's cache
    // and not from the device.
    QCOMPARE(device.driveFile().left(8), maskBytes);

    // The same kind of buffered read gets the cached zeros again, even though the device now holds
    // the value.
    QCOMPARE(readReplyArea(root, 0).left(8), QByteArray(8, '\0'));   // stale
    QCOMPARE(readReplyArea(root, O_DIRECT).left(8), maskBytes);
    // A read that bypasses the cache (O_DIRECT) sees the value. So does a buffered read made just
    // after the cached pages are evicted.
    QCOMPARE(readReplyArea(root, 0, /*dropCacheFirst=*/true).left(8), maskBytes);
}

// The knobs for a client that can't bypass the cache (Wine): direct I/O, and
// the label in a file of the root.
void TestSimDrive::withoutPageCacheEveryReadReachesTheDevice()
{
    REQUIRE_DRIVES();
    SimDevice device;
    device.setMask(kMask);
    QTemporaryDir dir;
    SimDriveOptions options;
    // With the page cache off, each read on the mount goes to the device, even on a descriptor
    // that was opened earlier.
    options.pageCache = false;
    // The label is served as a ".windows-label" file in the root, which is checked at the end of
    // this test.
    options.windowsLabel = "KELVO";
    SimDriveMount mount(device, dir.path(), options);
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QString root = mount.mountPoint();

    // One descriptor, kept open across the command: only direct I/O sees the reply.
    QFile data(root + "/K-DRIVER.DMP");
    // Unbuffered stops QFile keeping its own read buffer, so the second read really reaches the
    // mount and does not replay bytes Qt already holds.
    QVERIFY(data.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(data.read(8), QByteArray(8, '\0'));
    QVERIFY(writeCommandFile(root, {commandSector(0x04)}));
    // The descriptor stays open across the command, so seeking back to 0 re-reads the same region;
    // only the disabled cache makes the new bytes visible.
    QVERIFY(data.seek(0));
    QCOMPARE(data.read(8), valueBytes());

    QCOMPARE(fileContent(root + "/.windows-label"), QByteArray("KELVO"));
    // The label file is read-only, just like the reply file.
    QVERIFY(!QFile(root + "/.windows-label").open(QIODevice::WriteOnly));
}

void TestSimDrive::commandTrafficInOrder()
{
    REQUIRE_DRIVES();
    SimDevice device;
    QTemporaryDir dir;
    SimDriveMount mount(device, dir.path());
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QByteArray first = commandSector(0x0A);
    const QByteArray second = commandSector(0x04);

    // writeCommandFile() syncs once, after all its writes.
    QVERIFY(writeCommandFile(mount.mountPoint(), {first + second.left(100), second.mid(100)}));
    // The trace shows each sector logged as soon as it is complete, while its write is being
    // handled, before the next write arrives; the single sync comes last.
    QCOMPARE(mount.commandTraffic(), (QList<QByteArray>{"write 612", "sector " + first.toHex(), "write 412",
                                                        "sector " + second.toHex(), "sync"}));
}

void TestSimDrive::driveFileLostAfterNextCommand_data()
{
    QTest::addColumn<SimDevice::DriveFileLoss>("loss");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("listed");
    // When the open fails, the name stays in the listing but opening it gives EIO.
    QTest::newRow("open fails") << SimDevice::DriveFileLoss::OpenFails << EIO << true;
    // When the file disappears, it is gone from the listing and opening it gives ENOENT.
    QTest::newRow("file disappears") << SimDevice::DriveFileLoss::Disappears << ENOENT << false;
}

void TestSimDrive::driveFileLostAfterNextCommand()
{
    REQUIRE_DRIVES();
    QFETCH(SimDevice::DriveFileLoss, loss);
    QFETCH(int, error);
    QFETCH(bool, listed);
    SimDevice device;
    QTemporaryDir dir;
    SimDriveMount mount(device, dir.path());
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QByteArray path = QFile::encodeName(mount.mountPoint() + "/K-DRIVER.DMP");

    // Armed, but nothing changes before a sector arrives.
    device.loseDriveFileAfterNextCommand(loss);
    // Arming the loss changes nothing on its own: the file still reads in full until a sector
    // arrives.
    QCOMPARE(readReplyArea(mount.mountPoint(), O_DIRECT).size(), 1024);
    QVERIFY(writeCommandFile(mount.mountPoint(), {commandSector(0x04)}));
    // The command that triggers the loss is itself recorded as a received sector.
    QCOMPARE(device.commandSectors().size(), 1);   // the sector itself still counts

    // errno is cleared first so that a leftover value cannot make the errno comparison pass.
    errno = 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECT);
    // If the open succeeds by mistake, the descriptor is closed before the comparison fails, so it
    // does not leak.
    if (fd >= 0)
        ::close(fd);
    QCOMPARE(fd, -1);
    QCOMPARE(errno, error);
    QCOMPARE(QDir(mount.mountPoint()).entryList(QDir::Files).contains("K-DRIVER.DMP"), listed);

    // Lost for good, not just for one open; a reset brings it back.
    QVERIFY(readReplyArea(mount.mountPoint(), O_DIRECT).isEmpty());
    // Both flags are cleared whichever loss was armed, so one reset covers both rows of the data
    // table.
    device.setDriveFileUnopenable(false);
    device.setDriveFileMissing(false);
    QCOMPARE(readReplyArea(mount.mountPoint(), O_DIRECT).size(), 1024);
}

QTEST_GUILESS_MAIN(TestSimDrive)
#include "test_sim_drive.moc"

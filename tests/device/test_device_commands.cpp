// The five device commands, byte for byte, through the real channels into the
// simulated device over both transports.

#include "device/device_commands.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/firmware_update.h"
#include "device/hid_channel.h"
#include "tests/sim/sim_bytes.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/support/requests.h"
#include "tests/support/sim_attach.h"
#include "tests/support/sim_test_helpers.h"

#include <QFileInfo>
#include <QtTest>

#include <functional>
#include <optional>

namespace {

using sim::bytesOf;

// Chosen per data row; open() attaches the simulated device over this transport only.
enum class Transport { Hid, Drive };

// Byte i is (i*7 + seed + i/64) mod 256. For example, with seed 1: i=0 gives 1, i=1 gives 8, and
// i=64 gives 450 mod 256 = 194.
QByteArray pattern(int length, int seed)
{
    QByteArray data(length, '\0');
    for (int i = 0; i < length; ++i)
        data[i] = char(uint8_t(i * 7 + seed + (i >> 6)));
    return data;
}

// The values go at the front and the rest is zero; for example, bytes({0x14}, 64) is 0x14 followed
// by 63 zero bytes.
QByteArray bytes(std::initializer_list<int> values, int size)
{
    QByteArray out(size, '\0');
    int i = 0;
    for (int value : values)
        out[i++] = char(uint8_t(value));
    return out;
}

// Byte 510 and 511 are given, not computed, where the example names them.
QByteArray sectorWithCrc(std::initializer_list<int> head, uint8_t crcHigh, uint8_t crcLow)
{
    QByteArray sector = bytes(head, 512);
    sector[510] = char(crcHigh);
    sector[511] = char(crcLow);
    return sector;
}

using Command = std::function<uint32_t()>;

} // namespace

// QTest data columns and QFETCH need these types registered with the meta-type system.
Q_DECLARE_METATYPE(Transport)
Q_DECLARE_METATYPE(Command)

class TestDeviceCommands : public QObject {
    Q_OBJECT
private slots:
    void cleanupTestCase();
    void init();
    void cleanup();
    void drive0AWithoutAnyDriveSendsNothing();
    void commandBytes_data();
    void commandBytes();
    void writeOfNothingOverDriveLeavesEmptyCommandFile();
    void blockChecksum_data();
    void blockChecksum();
    void blockChecksumWithoutReply_data();
    void blockChecksumWithoutReply();

private:
    // Opens the device over the transport and forgets what the open sent.
    bool open(Transport transport);

    // Recreated in init for every case, so no records or settings carry over from one row to the
    // next.
    std::unique_ptr<SimDevice> device_;
    std::unique_ptr<SimEnvironment> machine_;
    // Set only by a drive open; it is used to find CMD.CMD on the mounted volume.
    QString mountPoint_;
};

void TestDeviceCommands::cleanupTestCase()
{
    hidOpen(0, 0, 0, 0, 0);   // the last open's interface stays open otherwise
}

void TestDeviceCommands::init()
{
    device_ = std::make_unique<SimDevice>();
    machine_ = std::make_unique<SimEnvironment>();
    QVERIFY2(machine_->isValid(), qPrintable(machine_->errorString()));
}

void TestDeviceCommands::cleanup()
{
    // The machine is reset before the device it was given, the reverse of the order in which init
    // created them.
    machine_.reset();
    device_.reset();
}

bool TestDeviceCommands::open(Transport transport)
{
    if (transport == Transport::Hid) {
        machine_->attachHid(*device_);
    } else {
        SimDriveMount *mount = machine_->mountDrive(*device_, QStringLiteral("KELVO"));
        if (!mount)
            return false;
        mountPoint_ = mount->mountPoint();
    }
    // openDevice must also have picked the intended transport; otherwise a drive row could pass
    // while silently running over HID.
    if (!openDevice() || deviceState.useHid != (transport == Transport::Hid ? 1 : 0))
        return false;
    // Clearing the records means the comparisons see only what the command under test sends, not
    // the open's own traffic.
    device_->clearRecords();
    return true;
}

void TestDeviceCommands::drive0AWithoutAnyDriveSendsNothing()
{
    // Over HID in a process that never found a drive: no CMD.CMD anywhere.
    QVERIFY(open(Transport::Hid));
    // Clearing the first character leaves no drive root at all, as in a process that never found a
    // drive.
    deviceState.driveRoot[0] = 0;
    QCOMPARE(cmdDrive0A(), 0u);
    QVERIFY(device_->hidRequests().isEmpty());
    // The check is on the relative CMD.CMD in the working directory, where a write with no root
    // would land.
    QVERIFY(!QFileInfo::exists(QStringLiteral("CMD.CMD")));
}

void TestDeviceCommands::commandBytes_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<Command>("command");
    QTest::addColumn<QList<QByteArray>>("sent");   // HID requests, or CMD.CMD writes
    // The return value: 1 over HID; over the drive it is a byte count, 512 for each sector.
    QTest::addColumn<uint32_t>("result");

    // 0x08004000 goes out as 00 40 00 after the command byte 0x17; the top byte, 0x08, is dropped.
    QTest::newRow("erase, HID: the address byte 0x08 does not travel")
        << Transport::Hid << Command([] { return cmdEraseBlock(0x08004000); })
        << QList<QByteArray>{bytes({0x17, 0x00, 0x40, 0x00}, 64)} << 1u;
    // One 512-byte sector: header 5A F0, command E0, then the address in little-endian order, 00
    // 40 00 08.
    QTest::newRow("erase, drive")
        << Transport::Drive << Command([] { return cmdEraseBlock(0x08004000); })
        << QList<QByteArray>{sectorWithCrc({0x5A, 0xF0, 0xE0, 0x00, 0x40, 0x00, 0x08}, 0x44, 0x8C)} << 512u;

    QByteArray guarded = bytes({0x14}, 64);
    // reboot(1) places kRebootGuardWord in little-endian order at bytes 4 to 7; reboot(0) sends
    // the command byte alone.
    sim::putLe(bytesOf(guarded) + 4, 4, kRebootGuardWord);
    QTest::newRow("reboot(1), HID") << Transport::Hid << Command([] { return cmdReboot(1); })
                                    << QList<QByteArray>{guarded} << 1u;
    QTest::newRow("reboot(0), HID") << Transport::Hid << Command([] { return cmdReboot(0); })
                                    << QList<QByteArray>{bytes({0x14}, 64)} << 1u;
    // 0x100 has a low byte of 0, so it sends exactly what reboot(0) sends.
    QTest::newRow("reboot(0x100), HID: only the low byte counts")
        << Transport::Hid << Command([] { return cmdReboot(0x100); }) << QList<QByteArray>{bytes({0x14}, 64)} << 1u;
    // Over the drive a reboot writes two sectors, command 0x07 and then 0xFF, each carrying the
    // argument, yet it returns 512.
    QTest::newRow("reboot(1), drive")
        << Transport::Drive << Command([] { return cmdReboot(1); })
        << QList<QByteArray>{sectorWithCrc({0x5A, 0xF0, 0x07, 0x01, 0x01}, 0x6C, 0xE0),
                             sectorWithCrc({0x5A, 0xF0, 0xFF, 0x01, 0x01}, 0xA9, 0xA9)}
        << 512u;
    QTest::newRow("reboot(0), drive")
        << Transport::Drive << Command([] { return cmdReboot(0); })
        << QList<QByteArray>{sectorWithCrc({0x5A, 0xF0, 0x07}, 0xB3, 0x12),
                             sectorWithCrc({0x5A, 0xF0, 0xFF}, 0x76, 0x5B)}
        << 512u;
    QTest::newRow("0x0A, drive") << Transport::Drive << Command([] { return cmdDrive0A(); })
                                 << QList<QByteArray>{sectorWithCrc({0x5A, 0xF0, 0x0A}, 0xB2, 0xE2)} << 512u;

    const QByteArray kib = pattern(1024, 1);
    const QList<QByteArray> pieces = hidWriteRequests(0x08004400, kib);
    // 1024 bytes at 56 per HID request: 18 × 56 = 1008, and one more request carries the last 16
    // bytes, 19 in all.
    QCOMPARE(pieces.size(), 19);
    QTest::newRow("1 KiB write, HID: 18 pieces of 56 and one of 16")
        << Transport::Hid << Command([kib] { return cmdWriteData(0x08004400, sim::bytesOf(kib), 1024); }) << pieces
        << 1u;
    QTest::newRow("1 KiB write, drive: four sectors in one write")
        << Transport::Drive << Command([kib] { return cmdWriteData(0x08004400, sim::bytesOf(kib), 1024); })
        << QList<QByteArray>{driveWriteSectors(0x08004400, kib)} << 2048u;

    // Bytes 4 to 1023 (1020 bytes: 18 × 56 + 12, so 19 pieces) go to address + 4 first; the first
    // four bytes at the base address follow, and the result is 1 over both transports.
    const Command firstWordLast = [kib] { return uint32_t(writeDataFirstWordLast(0x08004000, sim::bytesOf(kib), 1024)); };
    QTest::newRow("1 KiB, first word last, HID: bytes 4 on in 19 pieces, then the word alone")
        << Transport::Hid << firstWordLast
        << hidWriteRequests(0x08004004, kib.mid(4)) + hidWriteRequests(0x08004000, kib.left(4)) << 1u;
    QTest::newRow("1 KiB, first word last, drive: bytes 4 on in four sectors, then the word in a write of its own")
        << Transport::Drive << firstWordLast
        << QList<QByteArray>{driveWriteSectors(0x08004004, kib.mid(4)), driveWriteSectors(0x08004000, kib.left(4))}
        << 1u;

    // 300 bytes: over HID, 5 × 56 = 280 plus a piece of 20; over the drive, 256 + 44 make two
    // sectors, so 1024 is returned.
    const QByteArray odd = pattern(300, 2);
    QTest::newRow("300 bytes, HID: the last piece keeps the bytes before it")
        << Transport::Hid << Command([odd] { return cmdWriteData(0x08004000, sim::bytesOf(odd), 300); })
        << hidWriteRequests(0x08004000, odd) << 1u;
    QTest::newRow("300 bytes, drive: 256 and 44, zeros behind")
        << Transport::Drive << Command([odd] { return cmdWriteData(0x08004000, sim::bytesOf(odd), 300); })
        << QList<QByteArray>{driveWriteSectors(0x08004000, odd)} << 1024u;
    // A write of nothing over HID sends no request and still returns 1.
    QTest::newRow("nothing to write, HID") << Transport::Hid << Command([] { return cmdWriteData(0x08004000, nullptr, 0); })
                                           << QList<QByteArray>{} << 1u;
}

void TestDeviceCommands::commandBytes()
{
    QFETCH(Transport, transport);
    QFETCH(Command, command);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(uint32_t, result);
    if (transport == Transport::Drive)
        REQUIRE_DRIVES();
    QVERIFY(open(transport));

    QCOMPARE(command(), result);
    if (transport == Transport::Hid) {
        // The reboot request gets no reply, so it may still be on its way.
        QTRY_COMPARE(device_->hidRequests(), sent);
        // HID rows must not touch the command file; drive rows must send no HID request and have
        // no sector refused by the simulated device.
        QVERIFY(device_->commandWrites().isEmpty());
    } else {
        QCOMPARE(device_->commandWrites(), sent);
        QVERIFY(device_->hidRequests().isEmpty());
        QVERIFY(device_->rejectedSectors().isEmpty());
    }
}

void TestDeviceCommands::writeOfNothingOverDriveLeavesEmptyCommandFile()
{
    REQUIRE_DRIVES();
    QVERIFY(open(Transport::Drive));
    // The erase first leaves a 512-byte CMD.CMD, so the empty write below can be seen to truncate
    // the file rather than merely write nothing.
    QVERIFY(cmdEraseBlock(0x08004000) > 0);   // leaves a full CMD.CMD behind
    const QFileInfo command(mountPoint_ + QStringLiteral("/CMD.CMD"));
    QCOMPARE(command.size(), 512);

    // Over the drive a write of nothing returns 0, unlike the 1 over HID, and leaves CMD.CMD
    // present at size 0.
    QCOMPARE(cmdWriteData(0x08004000, nullptr, 0), 0u);
    // A new QFileInfo is made because QFileInfo caches what it read, so `command` could still
    // report the old 512.
    QFileInfo again(command.filePath());
    QVERIFY(again.exists());
    QCOMPARE(again.size(), 0);
}

void TestDeviceCommands::blockChecksum_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::addColumn<uint32_t>("mask");   // part of the device's checksum that arrives
    // The mask keeps only the part of the checksum that arrives: over the drive only the low 16
    // bits, even for generation 3.
    QTest::newRow("HID, generation 3: all 32 bits") << Transport::Hid << SimDevice::Generation::Gen3 << 0xFFFFFFFFu;
    QTest::newRow("HID, generation 2") << Transport::Hid << SimDevice::Generation::Gen2 << 0xFFFFFFFFu;
    QTest::newRow("drive, generation 2") << Transport::Drive << SimDevice::Generation::Gen2 << 0xFFFFu;
    QTest::newRow("drive, generation 3: cmdBlockCrc reads 2 bytes")
        << Transport::Drive << SimDevice::Generation::Gen3 << 0xFFFFu;
}

void TestDeviceCommands::blockChecksum()
{
    QFETCH(Transport, transport);
    QFETCH(SimDevice::Generation, generation);
    QFETCH(uint32_t, mask);
    if (transport == Transport::Drive)
        REQUIRE_DRIVES();
    device_->setGeneration(generation);
    device_->setMode(SimDevice::Mode::Bootloader);
    // The device is set up before open, so it is already in the bootloader with block 3 filled
    // when the transport finds it.
    device_->setFlashBlock(3, pattern(1024, 9));
    QVERIFY(open(transport));

    // Block 3 starts at APP_START + 3 × 1024 = APP_START + 3072.
    const uint32_t checksum = cmdBlockCrc(APP_START + 3 * 1024);
    QCOMPARE(checksum, device_->blockChecksum(3) & mask);
    // A nonzero checksum ensures the "no reply" result of 0 cannot pass this case by chance.
    QVERIFY(checksum != 0);
    if (transport == Transport::Hid)
        QCOMPARE(device_->hidRequests(), QList<QByteArray>{hidRequest(0x16, APP_START + 3 * 1024)});
    else
        QCOMPARE(device_->commandSectors().size(), 1);
    // The Crc16 reply query returns the same value as cmdBlockCrc, wrapped in an optional.
    QCOMPARE(blockCrcReply(APP_START + 3 * 1024, BlockChecksum::Crc16), std::optional<uint32_t>(checksum));
    // A CRC-32 comes whole over both transports.
    if (generation == SimDevice::Generation::Gen3)
        QCOMPARE(blockCrcReply(APP_START + 3 * 1024, BlockChecksum::Crc32),
                 std::optional<uint32_t>(device_->blockChecksum(3)));
}

void TestDeviceCommands::blockChecksumWithoutReply_data()
{
    QTest::addColumn<Transport>("transport");
    QTest::addColumn<Setup>("silence");
    // Four zero bytes that the "pulled out" row writes to block 0, which is the write that unplugs
    // the device.
    const uint8_t data[4] = {};
    QTest::newRow("HID device that does not answer")
        << Transport::Hid << Setup([](SimDevice &device) { device.setSilent(true); });
    QTest::newRow("HID device pulled out") << Transport::Hid << Setup([data](SimDevice &device) {
        device.unplugWhenBlockIsWritten(0);
        cmdWriteData(APP_START, data, sizeof data);
    });
    QTest::newRow("drive whose reply area can't be read")
        << Transport::Drive << Setup([](SimDevice &device) { device.setDriveFileMissing(true); });
    // The reply area still holds the answer about block 1.
    QTest::newRow("drive that takes no more writes to CMD.CMD") << Transport::Drive << Setup([](SimDevice &device) {
        // Block 1 is queried successfully first, so the reply area holds an answer; once writes
        // are refused, that stale answer must not come back for APP_START.
        QVERIFY(blockCrcReply(APP_START + 1024, BlockChecksum::Crc16));
        device.refuseCommandWritesFromBlock(0);
    });
}

void TestDeviceCommands::blockChecksumWithoutReply()
{
    QFETCH(Transport, transport);
    QFETCH(Setup, silence);
    if (transport == Transport::Drive)
        REQUIRE_DRIVES();
    device_->setMode(SimDevice::Mode::Bootloader);
    QVERIFY(open(transport));
    // The setup runs after open, so opening still succeeds and only the checksum query meets the
    // silence.
    silence(*device_);
    QCOMPARE(cmdBlockCrc(APP_START), 0u);
    // No answer is told apart from a checksum of 0, or from an earlier answer.
    QCOMPARE(blockCrcReply(APP_START, BlockChecksum::Crc16), std::optional<uint32_t>());
    QCOMPARE(blockCrcReply(APP_START, BlockChecksum::Crc32), std::optional<uint32_t>());
}

QTEST_GUILESS_MAIN(TestDeviceCommands)
#include "test_device_commands.moc"

// The simulated device on its own: its answers over HID and in command
// sectors, its flash, checksums and identification block.

#include "device/device_commands.h"
#include "device/firmware_update.h"
#include "tests/sim/sim_bytes.h"
#include "tests/sim/sim_device.h"
#include "tests/support/device_value.h"
#include "tests/support/requests.h"
#include "tests/support/sim_test_helpers.h"

#include <QtTest>

namespace {

using sim::bytesOf;

// Gives an empty array when the device does not answer. Callers use this to tell a reboot or a
// silent device apart from a reply.
QByteArray ask(SimDevice &device, const QByteArray &request)
{
    QByteArray reply;
    return device.hidRequest(request, &reply) ? reply : QByteArray();
}

QByteArray sectorWithAddress(uint8_t opcode, uint32_t address) { return commandSector(opcode, addressOperand(address)); }

// A block of test firmware and the same block masked as the client sends it.
QByteArray plainBlock(int seed)
{
    // The pattern depends on the seed, so the test can tell apart blocks written with different
    // seeds. The i >> 5 term makes the pattern change every 32 bytes as well.
    QByteArray block(SimDevice::kBlockSize, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(uint8_t(i * 7 + seed * 13 + (i >> 5)));
    return block;
}

void writeOverHid(SimDevice &device, uint32_t address, const QByteArray &data)
{
    // Every write request must get an answer; one that goes unanswered fails the calling test.
    for (const QByteArray &request : hidWriteRequests(address, data))
        QVERIFY(!ask(device, request).isEmpty());
}

void writeOverDrive(SimDevice &device, uint32_t address, const QByteArray &data)
{
    const QByteArray sectors = driveWriteSectors(address, data);
    // The device takes the write sectors one at a time, 512 bytes each, and must accept every one.
    for (int at = 0; at < sectors.size(); at += 512)
        QVERIFY(device.commandSector(sectors.mid(at, 512)));
}

uint32_t hidBlockCrc(SimDevice &device, int block)
{
    // Request 0x16 takes the block's address, which is APP_START plus block × 1024. For example,
    // block 36 is at APP_START + 36864.
    const QByteArray reply = ask(device, hidRequest(0x16, APP_START + uint32_t(block * 1024)));
    // The checksum is the little-endian word at reply bytes 4–7. Any reply that is not 64 bytes
    // gives 0xDEADBEEF instead.
    return reply.size() == 64 ? sim::getLe(bytesOf(reply), 4) : 0xDEADBEEF;
}

} // namespace

class TestSimModel : public QObject {
    Q_OBJECT

private slots:
    void checksumsMatchPublishedValues();
    void answersIdentificationOverHid_data();
    void answersIdentificationOverHid();
    void rebootsIntoBootloaderOnlyWithGuardWord();
    void erasedBlockChecksums_data();
    void erasedBlockChecksums();
    void writtenDataIsUnmasked_data();
    void writtenDataIsUnmasked();
    void programmingOnlyClearsBits();
    void corruptBlockMismatches();
    void applicationIgnoresFlashCommands();
    void rejectsBadSectors_data();
    void rejectsBadSectors();
    void driveRebootNeedsBothSectors();
    void identificationBlock();
};

// The simulator checks the client with checksums of its own; they must be right.
void TestSimModel::checksumsMatchPublishedValues()
{
    const QByteArray digits("123456789");
    const QByteArray erased(1024, char(0xFF));
    // The nine-digit check string and an erased 1 KiB block pin down both CRC routines before the
    // other tests depend on them.
    QCOMPARE(sim::crc16Xmodem(bytesOf(digits), digits.size()), uint16_t(0x31C3));
    QCOMPARE(sim::crc16Xmodem(bytesOf(erased), erased.size()), uint16_t(0xC084));
    QCOMPARE(sim::crc32Ieee(bytesOf(erased), erased.size()), 0xB83AFFF4u);
    const QByteArray sector = commandSector(0x0A);
    // The last two bytes of a sector are its CRC, so these values fix the sector framing as well.
    QCOMPARE(sector.right(2), QByteArray::fromHex("b2e2"));
    QCOMPARE(sectorWithAddress(0xE0, APP_START).right(2), QByteArray::fromHex("448c"));
}

void TestSimModel::answersIdentificationOverHid_data()
{
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<QByteArray>("firmwareId");
    QTest::addColumn<QByteArray>("expectedId");

    QTest::newRow("application") << SimDevice::Generation::Gen2 << false << QByteArray("QLX_MBD07_FW402")
                                 << QByteArray("QLX_MBD07_FW402");
    QTest::newRow("64 non-NUL bytes") << SimDevice::Generation::Gen2 << false << QByteArray(64, 'Q')
                                      << QByteArray(64, 'Q');
    QTest::newRow("gen2 bootloader") << SimDevice::Generation::Gen2 << true << QByteArray()
                                     << QByteArray("BOOT_QLX_M7_400");
    QTest::newRow("gen3 bootloader") << SimDevice::Generation::Gen3 << true << QByteArray()
                                     << QByteArray("BOOT_QLX_M7_V002");
}

void TestSimModel::answersIdentificationOverHid()
{
    QFETCH(SimDevice::Generation, generation);
    QFETCH(bool, bootloader);
    QFETCH(QByteArray, firmwareId);
    QFETCH(QByteArray, expectedId);

    SimDevice device;
    device.setGeneration(generation);
    device.setMask(kMask);
    if (bootloader)
        device.setMode(SimDevice::Mode::Bootloader);
    if (!firmwareId.isEmpty())
        device.setFirmwareId(firmwareId);

    QByteArray expectedReply = expectedId;
    // The expected reply is the id with zeros after it up to 64 bytes; a 64-byte id leaves no room
    // for zeros.
    expectedReply.append(QByteArray(64 - expectedReply.size(), '\0'));
    QCOMPARE(ask(device, hidRequest(0x11)), expectedReply);

    const QByteArray mask = ask(device, hidRequest(0x10));
    QCOMPARE(mask.left(8), valueBytes());
    // The mask reply carries the 8 value bytes followed by 56 zero bytes.
    QCOMPARE(mask.mid(8), QByteArray(56, '\0'));
    QCOMPARE(device.hidRequests().size(), 2);
}

void TestSimModel::rebootsIntoBootloaderOnlyWithGuardWord()
{
    SimDevice device;
    QByteArray reboot = hidRequest(0x14);
    // The guard word goes in request bytes 4–7, little-endian. XOR with 1 changes only its lowest
    // bit, so a word that is nearly right must still be refused.
    sim::putLe(bytesOf(reboot) + 4, 4, kRebootGuardWord ^ 1);
    QVERIFY(ask(device, reboot).isEmpty());   // a reboot is never answered
    // With the wrong guard word the device stays in the application, although the reboot is still
    // recorded.
    QCOMPARE(device.mode(), SimDevice::Mode::Application);

    sim::putLe(bytesOf(reboot) + 4, 4, kRebootGuardWord);
    QVERIFY(ask(device, reboot).isEmpty());
    QCOMPARE(device.mode(), SimDevice::Mode::Bootloader);
    QCOMPARE(ask(device, hidRequest(0x11)).left(15), QByteArray("BOOT_QLX_M7_400"));

    // A reboot with no guard word goes from the bootloader back to the application.
    QVERIFY(ask(device, hidRequest(0x14)).isEmpty());
    QCOMPARE(device.mode(), SimDevice::Mode::Application);
    // There is one entry per reboot, giving the mode the device came back in, including the reboot
    // that was refused.
    QCOMPARE(device.reboots(), (QList<SimDevice::Mode>{SimDevice::Mode::Application, SimDevice::Mode::Bootloader,
                                                       SimDevice::Mode::Application}));
}

void TestSimModel::erasedBlockChecksums_data()
{
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::addColumn<uint32_t>("hidChecksum");
    QTest::addColumn<uint32_t>("driveChecksum");
    QTest::newRow("gen2 CRC-16") << SimDevice::Generation::Gen2 << uint32_t(0xC084) << uint32_t(0xC084);
    QTest::newRow("gen3 CRC-32, all four bytes over the drive")
        << SimDevice::Generation::Gen3 << uint32_t(0xB83AFFF4) << uint32_t(0xB83AFFF4);
}

void TestSimModel::erasedBlockChecksums()
{
    QFETCH(SimDevice::Generation, generation);
    QFETCH(uint32_t, hidChecksum);
    QFETCH(uint32_t, driveChecksum);

    SimDevice device;
    device.setGeneration(generation);
    device.setMode(SimDevice::Mode::Bootloader);
    // Block 36 starts out holding firmware, so its checksum is not yet the one for an erased
    // block.
    QVERIFY(hidBlockCrc(device, 36) != hidChecksum);   // old firmware at first

    // HID carries address bits 0-23 only.
    QCOMPARE(ask(device, hidRequest(0x17, (APP_START + 36 * 1024) & 0xFFFFFF)).size(), 64);
    QCOMPARE(device.erasedAddresses(), QList<uint32_t>{APP_START + 36 * 1024});
    QCOMPARE(device.flashBlock(36), QByteArray(1024, char(0xFF)));
    // Only the addressed block is erased; the block next to it still holds firmware.
    QCOMPARE(device.flashBlock(35) == QByteArray(1024, char(0xFF)), false);
    QCOMPARE(hidBlockCrc(device, 36), hidChecksum);

    QVERIFY(device.commandSector(sectorWithAddress(0xE0, APP_START + 2 * 1024)));
    // After 0xE0 erases block 2, 0xE2 puts that block's checksum at the head of the reply file.
    QVERIFY(device.commandSector(sectorWithAddress(0xE2, APP_START + 2 * 1024)));
    const QByteArray reply = device.driveFile().left(4);
    // All four bytes are read. A gen2 CRC-16 leaves the top two bytes zero, while a gen3 CRC-32
    // fills them.
    QCOMPARE(sim::getLe(bytesOf(reply), 4), driveChecksum);
}

void TestSimModel::writtenDataIsUnmasked_data()
{
    QTest::addColumn<bool>("overHid");
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::newRow("HID, gen2") << true << SimDevice::Generation::Gen2;
    QTest::newRow("HID, gen3") << true << SimDevice::Generation::Gen3;
    QTest::newRow("drive, gen2") << false << SimDevice::Generation::Gen2;
}

void TestSimModel::writtenDataIsUnmasked()
{
    QFETCH(bool, overHid);
    QFETCH(SimDevice::Generation, generation);

    SimDevice device;
    device.setGeneration(generation);
    device.setMask(kMask);
    device.setMode(SimDevice::Mode::Bootloader);
    const int block = 5;
    const uint32_t address = APP_START + block * 1024;
    const QByteArray plain = plainBlock(block);
    // The mask is applied by offset from APP_START (block × 1024), matching how the client masks
    // what it sends.
    const QByteArray sent = masked(plain, block * 1024, kMask);

    if (overHid) {
        ask(device, hidRequest(0x17, address));
        // Over HID the address goes as 24 bits, as in erasedBlockChecksums.
        writeOverHid(device, address & 0xFFFFFF, sent);
    } else {
        QVERIFY(device.commandSector(sectorWithAddress(0xE0, address)));
        writeOverDrive(device, address, sent);
    }

    // Flash holds the unmasked bytes, and the checksum matches those bytes using the generation's
    // CRC.
    QCOMPARE(device.flashBlock(block), plain);
    const uint32_t expected = generation == SimDevice::Generation::Gen2
        ? sim::crc16Xmodem(bytesOf(plain), 1024) : sim::crc32Ieee(bytesOf(plain), 1024);
    QCOMPARE(device.blockChecksum(block), expected);

    // The records hold the bytes as received, still masked, piece by piece.
    const QList<SimFlashWrite> writes = device.flashWrites();
    // HID carries 56 bytes per request, and 1024 / 56 rounds up to 19, so the last request holds
    // 16 bytes. The drive carries 256 bytes per piece, making 4 pieces.
    QCOMPARE(writes.size(), overHid ? 19 : 4);
    QByteArray received;
    for (const SimFlashWrite &write : writes)
        received += write.data;
    QCOMPARE(received, sent);
    QCOMPARE(writes.first().address, address);
    // The last piece starts at 18 × 56 = 1008 over HID, or 3 × 256 = 768 over the drive.
    QCOMPARE(writes.last().address, address + (overHid ? 18 * 56 : 3 * 256));
}

void TestSimModel::programmingOnlyClearsBits()
{
    SimDevice device;
    device.setMode(SimDevice::Mode::Bootloader);
    const QByteArray old = device.flashBlock(0);
    const QByteArray plain = plainBlock(0);
    // There is no erase before the write, so programming lands on top of the old firmware.
    writeOverHid(device, APP_START & 0xFFFFFF, masked(plain, 0, device.mask()));

    QByteArray anded = old;
    // Programming can only clear bits, so the result is the old byte ANDed with the new byte.
    for (int i = 0; i < anded.size(); ++i)
        anded[i] = char(uint8_t(old[i]) & uint8_t(plain[i]));
    QCOMPARE(device.flashBlock(0), anded);
    // The old firmware has cleared bits that the plain data needs set, so the written block cannot
    // match the data.
    QVERIFY(device.flashBlock(0) != plain);
}

void TestSimModel::corruptBlockMismatches()
{
    SimDevice device;
    device.setMode(SimDevice::Mode::Bootloader);
    // Corruption is set only for block 3, so block 2, written in the same loop, shows that the
    // write itself works.
    device.corruptBlockOnWrite(3);
    for (int block : {2, 3}) {
        const uint32_t address = APP_START + uint32_t(block * 1024);
        ask(device, hidRequest(0x17, address));
        writeOverHid(device, address, masked(plainBlock(block), uint32_t(block * 1024), device.mask()));
    }
    QCOMPARE(device.flashBlock(2), plainBlock(2));
    QVERIFY(device.flashBlock(3) != plainBlock(3));
    // Neither the flash contents nor the device's own checksum match the data that was sent.
    QVERIFY(hidBlockCrc(device, 3) != sim::crc16Xmodem(bytesOf(plainBlock(3)), 1024));
}

void TestSimModel::applicationIgnoresFlashCommands()
{
    SimDevice device;
    const QByteArray before = device.flash();
    // In the application an erase is answered with 64 zero bytes, and nothing is erased.
    QCOMPARE(ask(device, hidRequest(0x17, APP_START)), QByteArray(64, '\0'));
    writeOverHid(device, APP_START, QByteArray(1024, '\0'));
    // The write requests were still answered, but the checksum request gives 0 and flash is left
    // as it was.
    QCOMPARE(hidBlockCrc(device, 0), 0u);
    // The drive accepts the erase sector as well-formed but does not act on it.
    QVERIFY(device.commandSector(sectorWithAddress(0xE0, APP_START)));
    QCOMPARE(device.flash(), before);
    QVERIFY(device.erasedAddresses().isEmpty());
    QVERIFY(device.flashWrites().isEmpty());
}

void TestSimModel::rejectsBadSectors_data()
{
    QTest::addColumn<QByteArray>("sector");
    QTest::addColumn<bool>("accepted");

    const QByteArray good = commandSector(0x04);
    QTest::newRow("good") << good << true;
    QByteArray badCrc = good;
    // Flipping one bit of the trailing CRC byte makes the CRC check fail.
    badCrc[511] = char(badCrc[511] ^ 1);
    QTest::newRow("bad CRC") << badCrc << false;
    QByteArray badLead = good;
    badLead[0] = 0x5B;
    // The CRC is stamped again so that only the lead byte is wrong. The same applies to the second
    // byte in the next row.
    sim::stampSectorCrc(bytesOf(badLead));
    QTest::newRow("bad lead byte") << badLead << false;
    QByteArray badSecond = good;
    badSecond[1] = char(0xF1);
    sim::stampSectorCrc(bytesOf(badSecond));
    QTest::newRow("bad second byte") << badSecond << false;
    // The client builds the device-value request over the identification block:
    // operand bytes that are not zero must not matter.
    QTest::newRow("operands not zero") << commandSector(0x04, QByteArray(200, 'x')) << true;
}

void TestSimModel::rejectsBadSectors()
{
    QFETCH(QByteArray, sector);
    QFETCH(bool, accepted);

    SimDevice device;
    device.setMask(kMask);
    QCOMPARE(device.commandSector(sector), accepted);
    // Rejected sectors are recorded along with accepted ones.
    QCOMPARE(device.commandSectors(), QList<QByteArray>{sector});
    QCOMPARE(device.rejectedSectors().size(), accepted ? 0 : 1);
    const QByteArray expectedReply = accepted ? valueBytes()
                                              : QByteArray(8, '\0');
    // The reply file is changed only by an accepted sector; a rejected one leaves its head as
    // zeros.
    QCOMPARE(device.driveFile().left(8), expectedReply);
}

void TestSimModel::driveRebootNeedsBothSectors()
{
    SimDevice device;
    auto reboot = [](uint8_t opcode, uint8_t flag) {
        // The flag byte is written twice as the two operand bytes, so both carry the same value.
        return commandSector(opcode, QByteArray{char(flag), char(flag)});
    };
    // 0xFF on its own is accepted but does nothing.
    QVERIFY(device.commandSector(reboot(0xFF, 1)));   // no 0x07 before it
    QCOMPARE(device.mode(), SimDevice::Mode::Application);
    // 0x07 only arms the reboot; the mode changes only when the following 0xFF arrives.
    QVERIFY(device.commandSector(reboot(0x07, 1)));
    QCOMPARE(device.mode(), SimDevice::Mode::Application);
    QVERIFY(device.commandSector(reboot(0xFF, 1)));
    QCOMPARE(device.mode(), SimDevice::Mode::Bootloader);
    // The same pair with flag 0 returns the device to the application.
    QVERIFY(device.commandSector(reboot(0x07, 0)));
    QVERIFY(device.commandSector(reboot(0xFF, 0)));
    QCOMPARE(device.mode(), SimDevice::Mode::Application);

    QVERIFY(device.commandSector(commandSector(0x0A)));
    // Only the 0x0A sector counts here; none of the reboot sectors are counted.
    QCOMPARE(device.drive0ACount(), 1);
}

void TestSimModel::identificationBlock()
{
    SimDevice gen2;
    gen2.setMask(kMask);
    const QByteArray file2 = gen2.driveFile();
    // The drive file is 8192 bytes followed by the 1024-byte identification block.
    QCOMPARE(file2.size(), 9216);
    const QByteArray block2 = file2.mid(8192);
    QCOMPARE(block2.left(16), QByteArray("QLX_MBD07_FW402\0", 16));
    // A gen2 device has no boot id, so offset 256 is zero.
    QCOMPARE(block2.mid(256, 4), QByteArray(4, '\0'));
    // The build number is stored as text at offset 1016, padded with zeros to 8 bytes.
    QCOMPARE(block2.mid(1016, 8), QByteArray("402\0\0\0\0\0", 8));

    SimDevice gen3;
    gen3.setGeneration(SimDevice::Generation::Gen3);
    gen3.setMask(kMask);
    gen3.setBuildNumber(12345678);
    const QByteArray block3 = gen3.driveFile().mid(8192);
    // A gen3 device stores its boot id at offset 256 and its value bytes at offset 512.
    QCOMPARE(block3.mid(256, 17), QByteArray("BOOT_QLX_M7_V002\0", 17));
    QCOMPARE(block3.mid(512, 8), valueBytes());
    // An 8-digit build number fills all 8 bytes, leaving no terminator.
    QCOMPARE(block3.mid(1016, 8), QByteArray("12345678"));

    gen3.setMode(SimDevice::Mode::Bootloader);
    // In the bootloader the block starts with the boot id rather than the firmware id.
    QCOMPARE(gen3.driveFile().mid(8192, 16), QByteArray("BOOT_QLX_M7_V002"));
}

QTEST_GUILESS_MAIN(TestSimModel)
#include "test_sim_model.moc"

// The removable-drive channel over the real Linux layer, on the fake machine:
// drives are folders listed in its mountinfo and flagged in its sysfs;
// K-DRIVER.DMP and CMD.CMD are real files in them.

#include "device/bounded_text.h"
#include "device/build_number.h"
#include "device/crc16.h"
#include "device/device_state.h"
#include "device/drive_channel.h"
#include "device/host_failure.h"
#include "device/wire.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_linux_machine.h"
#include "tests/support/files.h"
#include "tests/support/missing_part.h"
#include "tests/support/requests.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <cstring>


namespace {

// Builds a QByteArray up to the C string's NUL, so text("") is empty and the build rows can write
// their fields as plain literals.
QByteArray text(const char *ascii) { return QByteArray(ascii); }

// The 1024-byte identification block.
QByteArray blockWith(const QByteArray &id, const QByteArray &bootId = {}, const QByteArray &mask = {},
                               const QByteArray &build = "402")
{
    // Unset bytes stay zero, so a short id or boot id is NUL-terminated inside its own field.
    QByteArray block(1024, '\0');
    // Bytes the channel must not read, but must send back in the value request.
    for (int range : {100, 400, 600}) {
        for (int i = range; i < range + 110; ++i)
            block[i] = char(uint8_t(i | 0x80));
    }
    // The id is capped at 256 bytes so it never runs into the boot id, which starts at offset 256.
    block.replace(0, qMin(id.size(), 256), id.left(256));
    block.replace(256, bootId.size(), bootId);
    // The 8-byte value area starts at 512, where a bootloader-id block carries the value itself.
    block.replace(512, mask.size(), mask);
    // The build field is the block's last 8 bytes, offsets 1016 to 1023.
    block.replace(1016, qMin(build.size(), 8), build.left(8));
    return block;
}

// K-DRIVER.DMP: the reply area at 0, the identification block at 8192.
QByteArray dataFile(const QByteArray &block, const QByteArray &reply = {})
{
    // 9216 is 8192 plus the 1024-byte block, the smallest size the search accepts, as the
    // 9215-byte row shows.
    QByteArray file(9216, '\0');
    // The reply area starts at offset 0, and bytes the reply leaves out stay zero, which the
    // three-0xFF row relies on.
    file.replace(0, reply.size(), reply);
    file.replace(8192, 1024, block);
    return file;
}


using DriveKind = FakeLinuxMachine::DriveKind;

// A folder drive of the machine; K-DRIVER.DMP holds content unless it is null.
// Its root as the channel names it.
QString addDrive(FakeLinuxMachine &machine, DriveKind kind, const QByteArray *content)
{
    // A null content pointer gives a drive with no K-DRIVER.DMP.
    const FakeLinuxMachine::FolderDrive drive = machine.addFolderDrive(kind);
    if (content)
        writeFile(drive.root + "K-DRIVER.DMP", *content);
    return drive.root;
}

void setDriveRoot(const QString &root)
{
    // Zeroing the whole field first terminates the copied root without an explicit NUL. The root
    // must therefore be shorter than the field.
    std::fill(std::begin(deviceState.driveRoot), std::end(deviceState.driveRoot), u'\0');
    const std::u16string units = root.toStdU16String();
    std::copy(units.begin(), units.end(), deviceState.driveRoot);
}

QString driveRoot() { return QString::fromStdU16String(boundedString(deviceState.driveRoot)); }

QByteArray mask() { return QByteArray(reinterpret_cast<const char *>(deviceState.deviceMask), 8); }

} // namespace

class TestDriveChannel : public QObject {
    Q_OBJECT

private slots:
    void init() { deviceState = DeviceState{}; }

    // ---- wire layouts and the sector CRC ------------------------------------------

    void crc16_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        QTest::newRow("check value") << text("123456789") << 0x31C3;
        QTest::newRow("nothing") << QByteArray() << 0x0000;
        // A 510-byte sector: the CRC covers the first 510 bytes of a 512-byte sector and is stored
        // in its last two, as commandSectors checks.
        QByteArray sector(510, '\0');
        sector[0] = char(0x5A);
        sector[1] = char(0xF0);
        sector[2] = char(0x0A);
        QTest::newRow("opcode 0x0A sector") << sector << 0xB2E2;
        // The same sector with bytes 2, 4 and 6 changed gives a different CRC, which shows those
        // bytes are covered.
        sector[2] = char(0xE0);
        sector[4] = char(0x40);
        sector[6] = char(0x08);
        QTest::newRow("erase 0x08004000 sector") << sector << 0x448C;
        QTest::newRow("erased 1 KiB block") << QByteArray(1024, '\xff') << 0xC084;
    }
    void crc16()
    {
        QFETCH(QByteArray, data);
        QTEST(int(crc16Xmodem(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()))), "crc");
    }

    void wireLayouts()
    {
        uint8_t bytes[8] = {};
        // Little-endian 0x1234 is stored as 0x34 then 0x12.
        putLe16(bytes, 0x1234);
        // 0x08004000 becomes 00 40 00, and the top byte 0x08 is dropped.
        putLe24(bytes + 2, 0x08004000);   // only 24 bits travel
        // The CRC is stored big-endian, B2 then E2, which is the order the 0x0A command sector
        // carries it in.
        putBe16(bytes + 5, 0xB2E2);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes), 8), bytesOf({0x34, 0x12, 0x00, 0x40, 0x00, 0xB2, 0xE2, 0}));
        QCOMPARE(getLe16(bytes), uint16_t(0x1234));
        // Reading the three bytes back gives 0x004000, without the dropped top byte.
        QCOMPARE(getLe24(bytes + 2), uint32_t(0x004000));
        QCOMPARE(getBe16(bytes + 5), uint16_t(0xB2E2));
        // putLe32 keeps all four bytes, so the address survives whole: 00 40 00 08.
        putLe32(bytes, 0x08004000);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes), 4), bytesOf({0x00, 0x40, 0x00, 0x08}));
        QCOMPARE(getLe32(bytes), uint32_t(0x08004000));
    }

    // ---- the drive search -------------------------------------------------------

    void driveSearch_data()
    {
        QTest::addColumn<QStringList>("drives");
        QTest::addColumn<int>("accepted");   // index, or -1
        QTest::newRow("fixed disk never looked at") << QStringList{"fixed", "removable"} << 1;
        QTest::newRow("no K-DRIVER.DMP") << QStringList{"no file", "removable"} << 1;
        // 9215 bytes is one short of the 9216 the search needs.
        QTest::newRow("file shorter than 9216") << QStringList{"short", "removable"} << 1;
        QTest::newRow("lower-case first byte") << QStringList{"lower", "removable"} << 1;
        QTest::newRow("digit first") << QStringList{"digit", "removable"} << 1;
        // An empty id leaves a NUL as the first byte, which is not an upper-case letter.
        QTest::newRow("NUL first") << QStringList{"empty id", "removable"} << 1;
        // Both drives would be accepted, so the search has to stop at index 0.
        QTest::newRow("two carry it: the first wins") << QStringList{"removable", "removable"} << 0;
        // "removable:no file" ends with "no file", so that removable drive gets no K-DRIVER.DMP.
        QTest::newRow("none accepted") << QStringList{"removable:no file", "fixed", "lower"} << -1;
        QTest::newRow("none accepted, a fixed disk last") << QStringList{"lower", "fixed"} << -1;
    }
    void driveSearch()
    {
        QFETCH(QStringList, drives);
        QFETCH(int, accepted);
        FakeLinuxMachine machine;
        QStringList roots;
        for (int i = 0; i < drives.size(); ++i) {
            const QString kind = drives[i];
            // Each drive's id is DRIVE plus its index, so the accepted drive can be identified
            // from deviceId.
            QByteArray id = "DRIVE" + QByteArray::number(i);
            if (kind == "lower")
                id = "dRIVE";
            else if (kind == "digit")
                id = "0RIVE";
            else if (kind == "empty id")
                id = "";
            QByteArray content = dataFile(blockWith(id));
            // Cutting one byte from the 9216-byte file leaves the block incomplete.
            if (kind == "short")
                content.truncate(9215);
            const bool hasFile = !kind.endsWith("no file");
            roots << addDrive(machine, kind == "fixed" ? DriveKind::Fixed : DriveKind::Removable,
                              hasFile ? &content : nullptr);
        }

        // findDeviceDrive returns whether any drive was accepted, and must agree with the row's
        // index.
        QCOMPARE(findDeviceDrive(), accepted >= 0);
        if (accepted >= 0) {
            QCOMPARE(driveRoot(), roots[accepted]);
            QCOMPARE(QString::fromStdU16String(boundedString(deviceState.deviceId)), QStringLiteral("DRIVE%1").arg(accepted));
        } else {
            // When nothing is accepted, driveRoot still names the last listed drive, even when
            // that drive is fixed.
            QCOMPARE(driveRoot(), roots.back());   // the last drive looked at
        }
    }

    void noDrivesAtAll()
    {
        FakeLinuxMachine machine;
        // With mountinfo removed there is no drive list, and the search leaves driveRoot as it
        // was.
        QVERIFY(QFile::remove(machine.path("mountinfo")));
        setDriveRoot("/earlier/");
        QVERIFY(!findDeviceDrive());
        QCOMPARE(driveRoot(), QStringLiteral("/earlier/"));
    }

    void identificationBlock_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("inBootMode");
        QTest::addColumn<int>("gen3Device");
        QTest::addColumn<int>("buildNumber");
        QTest::addColumn<QByteArray>("expectedMask");
        QTest::addColumn<QString>("bootId");
        QTest::addColumn<bool>("valueRequested");
        const QByteArray value = bytesOf({1, 2, 3, 4, 5, 6, 7, 8});
        const QByteArray erased = bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 9, 9, 9, 9});
        // For an application id the value is the reply's first eight bytes, bootId keeps EARLIER,
        // and a value request is written.
        QTest::newRow("application: the value is asked for")
            << blockWith("QLX_MBD07_FW402") << value << 0 << 0 << 402 << value << "EARLIER" << true;
        // Both ids start with BOOT_, so the value comes from offset 512 and the erased reply is
        // ignored. gen3Device is 1 and no request is written.
        QTest::newRow("bootloader id: the value is in the block")
            << blockWith("BOOT_QLX_M7_V002", "BOOT_QLX_M7_V002", value) << erased << 1 << 1 << 402 << value
            << "BOOT_QLX_M7_V002" << false;
        // A reply that begins with four 0xFF marks the third generation, and its eight bytes are
        // still taken as the value.
        QTest::newRow("reply of four 0xFF: third generation")
            << blockWith("QLX_MBD07_FW402") << erased << 0 << 1 << 402 << erased << "EARLIER" << true;
        // FF FF FF FE is not enough. The value is those four bytes followed by the four zeros that
        // dataFile left.
        QTest::newRow("three 0xFF are not enough")
            << blockWith("QLX_MBD07_FW402") << bytesOf({0xFF, 0xFF, 0xFF, 0xFE}) << 0 << 0 << 402
            << bytesOf({0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}) << "EARLIER" << true;
        // BOOT_ in the id alone sets inBootMode but still needs the request, and gen3Device stays
        // 0.
        QTest::newRow("BOOT at 0 only: still asked")
            << blockWith("BOOT_QLX_M7_400") << value << 1 << 0 << 402 << value << "EARLIER" << true;
        // A lower-case boot id counts as none: bootId stays EARLIER and the value comes from the
        // reply, not from the block.
        QTest::newRow("lower-case boot id is none")
            << blockWith("QLX", "boot_qlx", erased) << value << 0 << 0 << 402 << value << "EARLIER" << true;
        QTest::newRow("build: blanks, 42, other bytes")
            << blockWith("QLX", {}, {}, "  42xyz") << value << 0 << 0 << 42 << value << "EARLIER" << true;
        QTest::newRow("build: no digits")
            << blockWith("QLX", {}, {}, "none") << value << 0 << 0 << 0 << value << "EARLIER" << true;
    }
    void identificationBlock()
    {
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, expectedMask);
        QFETCH(bool, valueRequested);
        FakeLinuxMachine machine;
        const QByteArray content = dataFile(block, reply);
        const QString root = addDrive(machine, DriveKind::Removable, &content);
        // bootId is seeded with EARLIER to show which rows replace it.
        formatBoundedAscii(deviceState.bootId, kDeviceIdCapacity, reinterpret_cast<const uint8_t *>("EARLIER"), 7);

        QVERIFY(findDeviceDrive());
        QTEST(int(deviceState.inBootMode), "inBootMode");
        QTEST(int(deviceState.gen3Device), "gen3Device");
        QTEST(int(deviceState.buildNumber), "buildNumber");
        QCOMPARE(mask(), expectedMask);
        QTEST(QString::fromStdU16String(boundedString(deviceState.bootId)), "bootId");
        // deviceId is the block's bytes up to the first NUL, so the marked bytes from offset 100
        // onward never reach it.
        QCOMPARE(QString::fromStdU16String(boundedString(deviceState.deviceId)),
                 QString::fromLatin1(block.left(block.indexOf('\0'))));

        const QByteArray command = fileContent(root + "CMD.CMD");
        // When the block carries the value, no CMD.CMD is created at all.
        if (!valueRequested) {
            QVERIFY(!QFile::exists(root + "CMD.CMD"));
            return;
        }
        // The request is the block's own first sector: 0x5A 0xF0 0x04, then
        // the block's bytes 3 to 509 as they were, then the CRC.
        QByteArray expected = block.left(512);
        expected[1] = char(0xF0);
        expected[2] = char(0x04);
        QCOMPARE(command, stampedSector(expected));
    }

    void textsAreCutTo61Units()
    {
        FakeLinuxMachine machine;
        // 'Q', 254 'x' and '!' make exactly 256 bytes, the full id field.
        const QByteArray longId = "Q" + QByteArray(254, 'x') + "!";   // runs up to the boot id's offset
        const QByteArray content = dataFile(blockWith(longId, "BOOT" + QByteArray(300, 'b')));
        addDrive(machine, DriveKind::Removable, &content);
        QVERIFY(findDeviceDrive());
        // Both texts keep their first 61 units, and the NUL goes in unit 61.
        QCOMPARE(QString::fromStdU16String(boundedString(deviceState.deviceId)), QString::fromLatin1(longId.left(61)));
        QCOMPARE(QString::fromStdU16String(boundedString(deviceState.bootId)),
                 QString::fromLatin1(("BOOT" + QByteArray(300, 'b')).left(61)));
        QCOMPARE(deviceState.deviceId[61], u'\0');
    }

    void labelOfTheAcceptedDrive()
    {
        FakeLinuxMachine machine;
        const QByteArray content = dataFile(blockWith("QLX"));
        const FakeLinuxMachine::FolderDrive drive = machine.addFolderDrive(DriveKind::Removable);
        QVERIFY(writeFile(drive.root + "K-DRIVER.DMP", content));
        // The label is added as a by-label entry for this drive's number.
        if (!machine.addVolumeLabel("KELVO DRIVE", drive.number))
            MISSING_PART(machine.errorString());
        QVERIFY(findDeviceDrive());
        QCOMPARE(QString::fromStdU16String(boundedString(deviceState.volumeLabel)), QStringLiteral("KELVO DRIVE"));

        // The space in the label is escaped as \x20 in the by-label name. Removing that entry
        // leaves the drive without a label.
        QVERIFY(QFile::remove(machine.path("dev/disk/by-label/KELVO\\x20DRIVE")));
        QVERIFY(findDeviceDrive());
        // A later search clears the label it cannot find instead of keeping the earlier one.
        QCOMPARE(QString::fromStdU16String(boundedString(deviceState.volumeLabel)), QString());
    }

    void buildNumbers_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<int>("build");
        // Leading blanks are skipped, and parsing stops at the first non-digit, so "  42xyz" gives
        // 42.
        QTest::newRow("two blanks, 42, other bytes") << text("  42xyz") << 42;
        QTest::newRow("no digits") << text("abc") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        // Any of the six whitespace characters before the digits is skipped.
        QTest::newRow("white space") << text("\t\n\v\f\r 9") << 9;
        QTest::newRow("plus") << text("+15") << 15;
        QTest::newRow("minus") << text("-7") << -7;
        // A sign with no digits after it gives 0.
        QTest::newRow("sign alone") << text("-") << 0;
        QTest::newRow("stops at a blank") << text("4 2") << 4;
        QTest::newRow("eight digits") << text("12345678") << 12345678;
        // Only eight bytes are handed over, so the ninth digit is never seen.
        QTest::newRow("never past the field") << text("123456789") << 12345678;
    }
    void buildNumbers()
    {
        QFETCH(QByteArray, field);
        // At most 8 bytes are passed, the width of the build field at offset 1016.
        QTEST(int(parseBuildNumber(reinterpret_cast<const uint8_t *>(field.constData()), size_t(qMin(field.size(), 8)))),
              "build");
    }

    // ---- command sectors and replies -------------------------------------------------

    void commandSectors()
    {
        FakeLinuxMachine machine;
        // writeCommandSectors writes only where a K-DRIVER.DMP exists, so one is placed in the
        // machine's root first.
        QVERIFY(writeFile(machine.path() + "/K-DRIVER.DMP", dataFile(blockWith("QLX_MBD07_FW402"))));
        setDriveRoot(machine.path() + '/');
        QByteArray buffer(1024, '\0');
        buffer[1] = char(0xF0);
        buffer[2] = char(0x0A);
        buffer[513] = char(0xF0);
        buffer[514] = char(0xE4);
        buffer[600] = char(0x33);
        // The return value is the count of bytes written, here both sectors.
        QCOMPARE(writeCommandSectors(reinterpret_cast<uint8_t *>(buffer.data()), 1024), 1024u);
        const QByteArray written = fileContent(machine.path() + "/CMD.CMD");
        QCOMPARE(written.size(), 1024);
        // Each 512-byte sector gets its own CRC over its own first 510 bytes.
        QCOMPARE(written.left(512), stampedSector(buffer.left(512)));
        QCOMPARE(written.mid(512), stampedSector(buffer.mid(512)));
        QCOMPARE(written.mid(510, 2), bytesOf({0xB2, 0xE2}));   // the 0x0A sector
        QCOMPARE(buffer, written);   // stamped in place

        // Nothing to send: CMD.CMD is still created, empty.
        QCOMPARE(writeCommandSectors(reinterpret_cast<uint8_t *>(buffer.data()), 0), 0u);
        QVERIFY(QFile::exists(machine.path() + "/CMD.CMD"));
        QCOMPARE(fileContent(machine.path() + "/CMD.CMD"), QByteArray());
    }

    void commandFileThatCannotBeCreated()
    {
        FakeLinuxMachine machine;
        uint8_t sector[512] = {};
        // The root names a folder that does not exist, so no file can be created.
        setDriveRoot(machine.path() + "/gone/");
        QCOMPARE(writeCommandSectors(sector, 512), 0u);
        // No drive ever looked at: nothing lands in the current folder.
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(machine.path());
        // An empty root would make CMD.CMD a relative name, so the current folder is switched to
        // the machine's folder to catch any file landing there.
        setDriveRoot({});
        QCOMPARE(writeCommandSectors(sector, 512), 0u);
        QDir::setCurrent(cwd);
        QVERIFY(!QFile::exists(machine.path() + "/CMD.CMD"));
    }

    // After a search that found no device, driveRoot names the last drive of
    // all; only a root that holds the device's K-DRIVER.DMP gets a CMD.CMD.
    void commandSectorsOnlyWhereTheDeviceIs_data()
    {
        QTest::addColumn<QString>("dataFile");   // what stands at K-DRIVER.DMP: "", "file" or "folder"
        QTest::addColumn<bool>("written");
        QTest::newRow("a stick without K-DRIVER.DMP") << "" << false;
        QTest::newRow("a folder named K-DRIVER.DMP") << "folder" << false;
        QTest::newRow("the device's drive") << "file" << true;
    }
    void commandSectorsOnlyWhereTheDeviceIs()
    {
        QFETCH(QString, dataFile);
        QFETCH(bool, written);
        FakeLinuxMachine machine;
        const QString root = machine.addFolderDrive(DriveKind::Removable).root;
        // A user's file shares the drive and must come through untouched.
        QVERIFY(writeFile(root + "photo.jpg", "the user's"));
        if (dataFile == "file")
            QVERIFY(writeFile(root + "K-DRIVER.DMP", QByteArray(9216, '\0')));
        if (dataFile == "folder")
            QVERIFY(QDir().mkpath(root + "K-DRIVER.DMP"));
        setDriveRoot(root);
        // Clearing the noted failure means the final check sees only what this write noted.
        forgetHostFailure();
        uint8_t sector[512] = {};
        QCOMPARE(writeCommandSectors(sector, 512), written ? 512u : 0u);
        QCOMPARE(QFile::exists(root + "CMD.CMD"), written);
        QCOMPARE(fileContent(root + "photo.jpg"), QByteArray("the user's"));
        // Not the device's drive is no failure to tell of.
        QCOMPARE(hostFailure(), std::u16string());
    }

    // A failure that the system reports is noted with the file's name, so that
    // the update can tell it apart from a device that stays silent.
    void fileFailuresAreNamed()
    {
        FakeLinuxMachine machine;
        const QString root = machine.path() + '/';
        QVERIFY(writeFile(root + "K-DRIVER.DMP", QByteArray(9216, 'k')));
        setDriveRoot(root);
        uint8_t sector[512] = {};

        QVERIFY(QDir().mkpath(root + "CMD.CMD"));   // in the way of the file
        forgetHostFailure();
        QCOMPARE(writeCommandSectors(sector, 512), 0u);
        // The note is the file's full path, a colon and a space, then strerror's text for the
        // error, here EISDIR.
        QCOMPARE(QString::fromStdU16String(hostFailure()), root + "CMD.CMD: " + QString::fromLocal8Bit(std::strerror(EISDIR)));

        QVERIFY(QDir(root).rmdir("CMD.CMD"));
        QCOMPARE(writeCommandSectors(sector, 512), 512u);
        // With K-DRIVER.DMP gone, readDataFile returns 0, notes ENOENT with the path, and zeroes
        // the buffer that held 0x55.
        QVERIFY(QFile::remove(root + "K-DRIVER.DMP"));
        forgetHostFailure();
        uint8_t reply[2] = {0x55, 0x55};
        QCOMPARE(readDataFile(0, reply, 2), 0);
        QCOMPARE(QString::fromStdU16String(hostFailure()),
                 root + "K-DRIVER.DMP: " + QString::fromLocal8Bit(std::strerror(ENOENT)));
        QCOMPARE(reply[0], uint8_t(0));
    }

    void replies_data()
    {
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("fromFile");   // leading bytes that come from the file; zeros behind
        // Two bytes are read from offset 0, the start of the reply area.
        QTest::newRow("block checksum reply") << true << 0 << 2 << 2 << 2;
        QTest::newRow("file missing") << false << 0 << 2 << 0 << 0;
        // The file ends at 9216, so a read of 500 bytes at 9000 takes 216 bytes from the file and
        // 284 zeros, and still returns 500.
        QTest::newRow("unit cut by the end of the file") << true << 9000 << 500 << 500 << 216;
        // An offset past the end gives 0 instead of a zero-filled buffer.
        QTest::newRow("past the end") << true << 10240 << 8 << 0 << 0;
        QTest::newRow("a whole unit, read straight") << true << 8192 << 1024 << 1024 << 1024;
        // A 2048-byte read at 8192 finds only 1024 bytes left, and returns 1024.
        QTest::newRow("two units, cut by the end") << true << 8192 << 2048 << 1024 << 1024;
        QTest::newRow("whole unit, file missing") << false << 8192 << 1024 << 0 << 0;
    }
    void replies()
    {
        QFETCH(bool, fileThere);
        QFETCH(int, offset);
        QFETCH(int, length);
        QFETCH(int, fromFile);
        FakeLinuxMachine machine;
        QByteArray content(9216, '\0');
        // i * 13 + 1 makes each byte depend on its position, repeating every 256 bytes, so a read
        // from the wrong offset would not match.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(uint8_t(i * 13 + 1));
        if (fileThere)
            QVERIFY(writeFile(machine.path() + "/K-DRIVER.DMP", content));
        setDriveRoot(machine.path() + '/');

        // Pre-filling with 0x55 shows which bytes the read wrote.
        QByteArray buffer(length, '\x55');
        QTEST(int(readDataFile(offset, reinterpret_cast<uint8_t *>(buffer.data()), length)), "result");
        QCOMPARE(buffer.left(fromFile), content.mid(offset, fromFile));
        // Zero padding is checked only for reads below 1024 bytes; the whole-unit rows report the
        // bytes read instead.
        if (length < 1024)
            QCOMPARE(buffer.mid(fromFile), QByteArray(length - fromFile, '\0'));
    }

    void unbufferedReadIntoNothing()
    {
        FakeLinuxMachine machine;
        QVERIFY(writeFile(machine.path() + "/K-DRIVER.DMP", QByteArray(9216, 'k')));
        const std::u16string path = (machine.path() + "/K-DRIVER.DMP").toStdU16String();
        // A null buffer gives 0 bytes read.
        QCOMPARE(readFileUnbuffered(path.c_str(), nullptr, 1024, 0), 0);
        uint8_t unit[1024];
        // 1024 bytes at 8192 reach exactly the end of the 9216-byte file.
        QCOMPARE(readFileUnbuffered(path.c_str(), unit, 1024, 8192), 1024);
        QCOMPARE(unit[1023], uint8_t('k'));
    }
};

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication and runs every test slot of
// TestDriveChannel.
QTEST_GUILESS_MAIN(TestDriveChannel)
#include "test_drive_channel.moc"

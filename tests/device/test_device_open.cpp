// openDevice over both faces of the simulated dumper, and the device state it
// leaves after every kind of open; the bounded text fields it writes.

#include "device/bounded_text.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/platform/linux_config.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/sim/sim_hid.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/device_value.h"
#include "tests/support/requests.h"
#include "tests/support/sim_attach.h"
#include "tests/support/sim_test_helpers.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// Reads at most units code units of a fixed UTF-16 field into a QString and stops earlier at the
// first NUL. A field that was never terminated still gives its whole contents, without reading
// past the array.
QString text(const char16_t *field, size_t units) { return QString::fromStdU16String(boundedString(field, units)); }
// The unit count comes from the array type, so every call checks the full declared size of a
// deviceState field rather than a length passed by hand.
template <size_t N>
QString text(const char16_t (&field)[N])
{
    return text(field, N);
}

// The eight bytes of deviceState.deviceMask as a QByteArray, so they compare directly with
// valueBytes, fromHex and filled arrays in the checks below.
QByteArray mask() { return QByteArray(reinterpret_cast<const char *>(deviceState.deviceMask), 8); }

// The capacity passed is kDeviceIdCapacity, not the field's unit count. As the formatting rows
// show, one unit less than that capacity is kept before the terminating NUL.
void setText(char16_t (&field)[kDeviceTextUnits], const char *ascii)
{
    formatBoundedAscii(field, kDeviceIdCapacity, reinterpret_cast<const uint8_t *>(ascii), std::strlen(ascii));
}

// What an earlier open over the drive of a third-generation device left.
void fillAsAfterADriveOpen()
{
    // Every field gets a non-zero, recognisable value. After an open, each check then shows
    // whether that open rewrote the field or left the earlier value in place.
    deviceState.useHid = 0;
    deviceState.inBootMode = 1;
    deviceState.gen3Device = 1;
    deviceState.transportKind = TransportDrive;
    deviceState.buildNumber = 402;
    setText(deviceState.deviceId, "EARLIER_ID");
    setText(deviceState.volumeLabel, "EARLIER_LABEL");
    setText(deviceState.bootId, "EARLIER_BOOT");
    // The literal's array includes its terminating NUL, so copying from std::begin to std::end
    // carries that NUL into driveRoot as well.
    const char16_t root[] = u"/media/earlier/";
    std::copy(std::begin(root), std::end(root), deviceState.driveRoot);
    // 0xAB differs from the zeros a silent device leaves and from a simulated device's value, so a
    // mask that was never touched can be told apart from either.
    std::fill(std::begin(deviceState.deviceMask), std::end(deviceState.deviceMask), uint8_t(0xAB));
    deviceState.deviceMaskAnswered = 1;
}

} // namespace


// Each private slot runs as one Qt Test case. A slot with a _data partner runs once per row, and
// QFETCH and QTEST read that row's columns.
class TestDeviceOpen : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function. Resetting the global deviceState to a
    // value-initialised DeviceState keeps one case's leftovers from deciding the next.
    void init() { deviceState = DeviceState{}; }

    // ---- bounded texts ------------------------------------------------------------

    void boundedFormatting_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("sourceLimit");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QString>("stored");
        QTest::newRow("fits") << QByteArray("QLX") << 64 << 62 << "QLX";
        // Seventy source bytes go into a capacity of 62 and only 61 units are kept, because the
        // last unit of the capacity is reserved for the NUL.
        QTest::newRow("cut to capacity - 1") << QByteArray(70, 'A') << 70 << 62 << QString(61, 'A');
        // The source limit is 5, but copying stops at the embedded NUL after two bytes, so "CD" is
        // never stored.
        QTest::newRow("ends at its NUL") << QByteArray("AB\0CD", 5) << 5 << 62 << "AB";
        // The limit of 3 wins over the longer source. Only "ABC" is copied, and the bytes beyond
        // the limit are not looked at.
        QTest::newRow("never past the source") << QByteArray("ABCDEF") << 3 << 62 << "ABC";
        // Each byte becomes one UTF-16 unit of the same value, which is what fromLatin1 produces.
        // 0xE9 is not taken as the start of a multi-byte sequence.
        QTest::newRow("bytes widened as they are") << QByteArray("\xe9\x7f") << 2 << 62 << QString::fromLatin1("\xe9\x7f");
        // With capacity 1 the only unit goes to the NUL, so nothing of the source is stored and
        // the return value is 0.
        QTest::newRow("capacity 1: the NUL alone") << QByteArray("AB") << 2 << 1 << "";
    }
    void boundedFormatting()
    {
        QFETCH(QByteArray, source);
        QFETCH(int, sourceLimit);
        QFETCH(int, capacity);
        QFETCH(QString, stored);
        char16_t field[64];
        // Pre-filling with '#' makes any write beyond the capacity visible. The field has 64
        // units, so field[capacity] is in range for every row's capacity of 62 or less.
        std::fill(std::begin(field), std::end(field), u'#');
        // The return value counts the units stored, without the NUL, so it must equal the expected
        // text's length.
        QCOMPARE(int(formatBoundedAscii(field, size_t(capacity), reinterpret_cast<const uint8_t *>(source.constData()),
                                        size_t(sourceLimit))),
                 stored.size());
        QCOMPARE(text(field), stored);
        QCOMPARE(field[stored.size()], u'\0');
        QCOMPARE(field[capacity], u'#');   // nothing past the capacity
    }

    void boundedJoin()
    {
        char16_t path[16];
        // Capacity 16 holds "/m/" and "CMD.CMD", 10 units, plus the NUL, so the join reports
        // success.
        QVERIFY(formatBoundedJoin(path, 16, u"/m/XYZ", 3, u"CMD.CMD"));   // head ends after its units
        QCOMPARE(text(path), QStringLiteral("/m/CMD.CMD"));
        // Capacity 8 leaves 7 units before the NUL, while the joined path needs 10. The join
        // returns false and keeps the first 7 units, as the next check shows.
        QVERIFY(!formatBoundedJoin(path, 8, u"/m/", 3, u"CMD.CMD"));
        QCOMPARE(text(path), QStringLiteral("/m/CMD."));   // cut, and said so
        // Capacity 11 is exactly 10 units plus the NUL, the smallest capacity that still reports
        // success.
        QVERIFY(formatBoundedJoin(path, 11, u"/m/", 3, u"CMD.CMD"));
    }

    void readerStopsAtTheLastUnit()
    {
        char16_t field[4] = {u'A', u'B', u'C', u'D'};   // no NUL at all
        // With no NUL present, boundedLength stops at the count it was given, 4, instead of
        // running past the array.
        QCOMPARE(boundedLength(field, 4), size_t(4));
        QCOMPARE(text(field), QStringLiteral("ABCD"));
        // A NUL at index 1 ends the text there, even though 'C' and 'D' still lie within the
        // bound.
        field[1] = 0;
        QCOMPARE(text(field), QStringLiteral("A"));
        // boundedText gives the same QString as the local text helper for the same field.
        QCOMPARE(boundedText(field), QStringLiteral("A"));
    }

    // ---- opens over HID -----------------------------------------------------------

    void openOverHid_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<QByteArray>("firmwareId");
        QTest::addColumn<bool>("inBootloader");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<int>("inBootMode");
        // An application-mode device reports the firmware id it was given, and inBootMode stays 0.
        QTest::newRow("application") << 2 << QByteArray("QLX_MBD07_FW402") << false << false << "QLX_MBD07_FW402" << 0;
        // An empty firmwareId column keeps the simulator's default id. In bootloader mode the id
        // read back is the bootloader's, and inBootMode becomes 1.
        QTest::newRow("bootloader") << 2 << QByteArray() << true << false << "BOOT_QLX_M7_400" << 1;
        // Only the drive tells the third generation apart.
        QTest::newRow("gen 3 bootloader") << 3 << QByteArray() << true << false << "BOOT_QLX_M7_V002" << 1;
        // An id that begins with lower-case "boot" does not set inBootMode, so only the upper-case
        // form counts as bootloader mode.
        QTest::newRow("lower-case boot") << 2 << QByteArray("boot_qlx") << false << false << "boot_qlx" << 0;
        // Sixty-four id bytes with no NUL are stored as their first 61 units, the sixty digits
        // plus 'W', and the NUL goes in the next unit.
        QTest::newRow("64 bytes without NUL: 61 remain")
            << 2 << QByteArray("0123456789" "0123456789" "0123456789" "0123456789" "0123456789" "0123456789" "WXYZ")
            << false << false << QString("0123456789").repeated(6).append('W') << 0;
        // A silent device still counts as opened, but its id is left empty and its value zero, as
        // the checks in openOverHid show.
        QTest::newRow("silent device") << 2 << QByteArray("QLX_MBD07_FW402") << false << true << "" << 0;
    }
    void openOverHid()
    {
        QFETCH(int, generation);
        QFETCH(QByteArray, firmwareId);
        QFETCH(bool, inBootloader);
        QFETCH(bool, silent);
        SimDevice device;
        device.setGeneration(generation == 3 ? SimDevice::Generation::Gen3 : SimDevice::Generation::Gen2);
        // Only rows that give an id override the simulator's default, and the bootloader rows rely
        // on that default.
        if (!firmwareId.isEmpty())
            device.setFirmwareId(firmwareId);
        if (inBootloader)
            device.setMode(SimDevice::Mode::Bootloader);
        device.setSilent(silent);
        SimEnvironment machine;
        QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
        machine.attachForeignHid(0x046D, 0xC077);   // hidraw0: looked at, not taken
        // The real device is attached after the foreign one, so the open has to pass over the
        // first hidraw node to reach it.
        machine.attachHid(device);
        // Starting from a drive open's state, with useHid 0 and gen3Device 1, shows which of these
        // fields a HID open overwrites.
        fillAsAfterADriveOpen();

        bool opened = false;
        // stdoutOf captures whatever the open prints. That must be nothing for every row,
        // including the silent one.
        const QString printed = stdoutOf([&] { opened = openDevice(); });
        QVERIFY(opened);
        QCOMPARE(printed, QString());   // a silent device times out without a word
        // A HID open sets useHid and the HID transport and clears gen3Device and buildNumber. This
        // holds even in the third-generation row, whose earlier 1 and 402 must not survive.
        QCOMPARE(int(deviceState.useHid), 1);
        QCOMPARE(int(deviceState.transportKind), int(TransportHid));
        QTEST(int(deviceState.inBootMode), "inBootMode");
        QCOMPARE(int(deviceState.gen3Device), 0);
        QCOMPARE(deviceState.buildNumber, 0);
        // In the silent row the id is empty, so the EARLIER_ID left by fillAsAfterADriveOpen does
        // not survive there either.
        QTEST(text(deviceState.deviceId), "deviceId");
        // The 0xAB fill is replaced by zeros for a silent device and by the device's own eight
        // bytes otherwise. deviceMaskAnswered tells the two cases apart.
        QCOMPARE(mask(), silent ? QByteArray(8, '\0') : valueBytes(device.mask()));
        QCOMPARE(int(deviceState.deviceMaskAnswered), silent ? 0 : 1);
        // Texts the HID open does not write keep what the drive open left.
        QCOMPARE(text(deviceState.volumeLabel), QStringLiteral("EARLIER_LABEL"));
        QCOMPARE(text(deviceState.bootId), QStringLiteral("EARLIER_BOOT"));
        QCOMPARE(text(deviceState.driveRoot), QStringLiteral("/media/earlier/"));

        // Two requests, all zero but their command bytes. A silent device takes
        // them on its own thread, and a loaded machine may run it late.
        QTRY_COMPARE(device.hidRequests(), QList<QByteArray>({hidRequest(0x11), hidRequest(0x10)}));
    }

    void secondEnumerationFindsTheDevice()
    {
        SimDevice device;
        SimEnvironment machine;
        SimHid &hid = machine.attachHid(device);
        // The first HID open is refused. openDevice enumerates a second time and finds the device
        // there, and openCount reads 1 afterwards.
        hid.failNextOpens(1);
        QVERIFY(openDevice());
        QCOMPARE(int(deviceState.useHid), 1);
        QCOMPARE(text(deviceState.deviceId), QStringLiteral("QLX_MBD07_FW402"));
        QCOMPARE(mask(), valueBytes(device.mask()));
        QCOMPARE(hid.openCount(), 1);

        // Two failed enumerations: on to the drives, and there is none.
        hid.failNextOpens(2);
        QVERIFY(!openDevice());
        QCOMPARE(devicePresent(), 1);   // the next open is fine again
    }

    void unpluggedDeviceIsNotFoundAgain()
    {
        SimDevice device;
        SimEnvironment machine;
        SimHid &hid = machine.attachHid(device);
        QVERIFY(openDevice());
        // After the unplug, the second open fails and useHid goes back to 0. Nothing from the
        // first open's success carries over.
        hid.unplug();
        QVERIFY(!openDevice());
        QCOMPARE(int(deviceState.useHid), 0);
    }

    void everyOpenEnumeratesAnew()
    {
        SimDevice device;
        SimEnvironment machine;
        SimHid &hid = machine.attachHid(device);
        // Each devicePresent call enumerates and opens the HID device again. Two calls give two
        // opens and four requests, two per call.
        QCOMPARE(devicePresent(), 1);
        QCOMPARE(devicePresent(), 1);
        QCOMPARE(hid.openCount(), 2);
        QCOMPARE(device.hidRequests().size(), 4);
    }

    void noDeviceAtAll()
    {
        SimEnvironment machine;
        machine.attachForeignHid(0x1234, 0x5678);   // looked at, not taken
        fillAsAfterADriveOpen();
        // Filling every unit with 'Z' leaves deviceId with no NUL at all.
        std::fill(std::begin(deviceState.deviceId), std::end(deviceState.deviceId), u'Z');   // no NUL

        // The failed open clears the four flags and counters checked next and keeps everything
        // else.
        QVERIFY(!openDevice());
        QCOMPARE(int(deviceState.useHid), 0);
        QCOMPARE(int(deviceState.inBootMode), 0);
        QCOMPARE(int(deviceState.gen3Device), 0);
        QCOMPARE(deviceState.buildNumber, 0);
        // The rest keeps what the earlier open left; the texts gain a NUL at their end.
        QCOMPARE(text(deviceState.deviceId), QString(63, 'Z'));
        QCOMPARE(text(deviceState.volumeLabel), QStringLiteral("EARLIER_LABEL"));
        QCOMPARE(text(deviceState.bootId), QStringLiteral("EARLIER_BOOT"));
        // The 0xAB fill and the drive transport are still in place, and devicePresent now reports
        // 0.
        QCOMPARE(mask(), QByteArray(8, '\xab'));
        QCOMPARE(int(deviceState.transportKind), int(TransportDrive));
        QCOMPARE(devicePresent(), 0);
    }

    // ---- opens over the drive -------------------------------------------------------

    void openOverDrive_data()
    {
        QTest::addColumn<int>("generation");
        QTest::addColumn<bool>("inBootloader");
        QTest::addColumn<bool>("directIo");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("bootId");
        QTest::addColumn<bool>("valueRequested");
        // A second-generation application block carries no bootloader id. bootId keeps
        // EARLIER_BOOT, and the value is asked for with one command sector.
        QTest::newRow("gen 2 application") << 2 << false << true << "QLX_MBD07_FW402" << "EARLIER_BOOT" << true;
        // The same open with directIo off, which takes the path that drops the page cache instead
        // of reading with O_DIRECT.
        QTest::newRow("gen 2 application, cache dropped instead")
            << 2 << false << false << "QLX_MBD07_FW402" << "EARLIER_BOOT" << true;
        // A second-generation bootloader still needs the value request, and its block does not
        // replace bootId either.
        QTest::newRow("gen 2 bootloader") << 2 << true << true << "BOOT_QLX_M7_400" << "EARLIER_BOOT" << true;
        // A third-generation block names the bootloader id, so bootId takes that id and the value
        // comes from the block without any command.
        QTest::newRow("gen 3 bootloader") << 3 << true << true << "BOOT_QLX_M7_V002" << "BOOT_QLX_M7_V002" << false;
        QTest::newRow("gen 3 application: the block still names the bootloader")
            << 3 << false << true << "QLX_MBD07_FW402" << "BOOT_QLX_M7_V002" << false;
    }
    void openOverDrive()
    {
        REQUIRE_DRIVES();
        QFETCH(int, generation);
        QFETCH(bool, inBootloader);
        QFETCH(bool, directIo);
        QFETCH(bool, valueRequested);
        // A second device sits on a fixed drive only to prove that the search never reads it.
        SimDevice fixedDevice;
        SimDevice device;
        device.setGeneration(generation == 3 ? SimDevice::Generation::Gen3 : SimDevice::Generation::Gen2);
        if (inBootloader)
            device.setMode(SimDevice::Mode::Bootloader);
        SimEnvironment machine;
        // linuxConfig().directIo selects how replies are read back: with O_DIRECT when set,
        // otherwise after dropping the page cache, as the row names say.
        platform::linuxConfig().directIo = directIo;
        QVERIFY(machine.mountDrive(fixedDevice, QStringLiteral("FIXED"), SimEnvironment::DriveKind::Fixed));
        SimDriveMount *mount = machine.mountDrive(device, QStringLiteral("KELVO DUMP"));
        QVERIFY2(mount, qPrintable(machine.errorString()));
        fillAsAfterADriveOpen();
        // useHid starts at 1 so that the check below shows the drive open clearing it.
        deviceState.useHid = 1;

        QVERIFY(openDevice());
        QCOMPARE(int(deviceState.useHid), 0);
        QCOMPARE(int(deviceState.transportKind), int(TransportDrive));
        // The drive root is stored as the mount point followed by a slash, so file names can be
        // appended to it directly.
        QCOMPARE(text(deviceState.driveRoot), mount->mountPoint() + '/');
        QCOMPARE(text(deviceState.volumeLabel), QStringLiteral("KELVO DUMP"));
        QTEST(text(deviceState.deviceId), "deviceId");
        QCOMPARE(int(deviceState.inBootMode), inBootloader ? 1 : 0);
        QCOMPARE(int(deviceState.gen3Device), generation == 3 ? 1 : 0);
        QCOMPARE(deviceState.buildNumber, 402);
        QTEST(text(deviceState.bootId), "bootId");
        // Asked for or carried in the block, the value is the device's own: a
        // reply read from the page cache would still be the old reply area.
        QCOMPARE(mask(), valueBytes(device.mask()));
        QCOMPARE(int(deviceState.deviceMaskAnswered), 1);
        // A command sector goes out only in the rows that ask for the value. Rows whose block
        // carries the value write none.
        QCOMPARE(device.commandSectors().size(), valueRequested ? 1 : 0);
        QVERIFY(device.rejectedSectors().isEmpty());
        QVERIFY(fixedDevice.driveReads().isEmpty());   // the fixed disk is never looked at
    }

    // A drive whose identification block can't be read whole, or does not start
    // with an upper-case letter, is never taken for the device.
    void unfitDrivesArePassedOver_data()
    {
        QTest::addColumn<Setup>("setup");
        // A 9000-byte file ends before the identification block, which needs the file to reach
        // 9216 bytes.
        QTest::newRow("K-DRIVER.DMP cut short") << Setup([](SimDevice &device) { device.setDriveFileSize(9000); });
        // Patching byte 0 to 'q' makes the id start with a lower-case letter.
        QTest::newRow("lower-case first byte")
            << Setup([](SimDevice &device) { device.patchIdentificationBlock(0, "q"); });
        QTest::newRow("no K-DRIVER.DMP") << Setup([](SimDevice &device) { device.setDriveFileMissing(true); });
        QTest::newRow("K-DRIVER.DMP can't be opened")
            << Setup([](SimDevice &device) { device.setDriveFileUnopenable(true); });
    }
    void unfitDrivesArePassedOver()
    {
        REQUIRE_DRIVES();
        QFETCH(Setup, setup);
        SimDevice device;
        setup(device);
        SimEnvironment machine;
        QVERIFY2(machine.mountDrive(device, QStringLiteral("KELVO")), qPrintable(machine.errorString()));
        QVERIFY(!openDevice());
        // A passed-over drive receives no command write at all.
        QVERIFY(device.commandWrites().isEmpty());
    }

    // The search ends at the first removable drive that carries the device.
    void firstRemovableDriveWins()
    {
        REQUIRE_DRIVES();
        SimDevice fixed, first, second;
        fixed.setFirmwareId("QLX_MBD07_FW100");
        first.setFirmwareId("QLX_MBD07_FW401");
        second.setFirmwareId("QLX_MBD07_FW402");
        SimEnvironment machine;
        // The fixed drive is mounted first, ahead of both removable ones, and is still skipped.
        QVERIFY(machine.mountDrive(fixed, QStringLiteral("FIXED"), SimEnvironment::DriveKind::Fixed));
        QVERIFY(machine.mountDrive(first, QStringLiteral("FIRST")));
        QVERIFY(machine.mountDrive(second, QStringLiteral("SECOND")));

        QVERIFY(openDevice());
        // FW401 and the label FIRST show that the first removable drive was the one taken.
        QCOMPARE(text(deviceState.deviceId), QStringLiteral("QLX_MBD07_FW401"));
        QCOMPARE(text(deviceState.volumeLabel), QStringLiteral("FIRST"));
        QVERIFY(fixed.driveReads().isEmpty());
        // Once the first removable drive is accepted, neither the fixed drive nor the second
        // removable drive is read.
        QVERIFY(second.driveReads().isEmpty());
    }

    // The reply area is read anew for every reply, never from the page cache.
    void everyReplyIsReadFromTheDevice_data()
    {
        QTest::addColumn<bool>("directIo");
        QTest::newRow("O_DIRECT") << true;
        QTest::newRow("cache dropped instead") << false;
    }
    void everyReplyIsReadFromTheDevice()
    {
        REQUIRE_DRIVES();
        QFETCH(bool, directIo);
        SimDevice device;
        SimEnvironment machine;
        // Both rows run, so the check must hold with O_DIRECT and with the cache-dropping path
        // alike.
        platform::linuxConfig().directIo = directIo;
        QVERIFY2(machine.mountDrive(device, QStringLiteral("KELVO")), qPrintable(machine.errorString()));
        QVERIFY(openDevice());
        QCOMPARE(mask(), valueBytes(device.mask()));
        // The device's value changes between the two opens. A second open that read a cached reply
        // would still see the first value.
        device.setMask({9, 8, 7, 6, 5, 4, 3, 2});
        QVERIFY(openDevice());
        QCOMPARE(mask(), QByteArray::fromHex("0908070605040302"));
    }

    // A reply that can't be read leaves zeros, as a silent device does over HID.
    void unreadableReplyGivesZeroValue_data()
    {
        QTest::addColumn<SimDevice::DriveFileLoss>("loss");
        QTest::addColumn<bool>("directIo");
        QTest::newRow("open fails") << SimDevice::DriveFileLoss::OpenFails << true;
        QTest::newRow("open fails, cache dropped instead") << SimDevice::DriveFileLoss::OpenFails << false;
        QTest::newRow("file disappears") << SimDevice::DriveFileLoss::Disappears << true;
    }
    void unreadableReplyGivesZeroValue()
    {
        REQUIRE_DRIVES();
        QFETCH(SimDevice::DriveFileLoss, loss);
        QFETCH(bool, directIo);
        SimDevice device;
        // The file goes away only after the next command, so the identification block has already
        // been read when the reply read fails.
        device.loseDriveFileAfterNextCommand(loss);
        SimEnvironment machine;
        platform::linuxConfig().directIo = directIo;
        SimDriveMount *mount = machine.mountDrive(device, QStringLiteral("KELVO"));
        QVERIFY2(mount, qPrintable(machine.errorString()));
        fillAsAfterADriveOpen();   // 0xAB in the value, gen3Device 1

        QVERIFY(openDevice());
        // The command still went out once and was not rejected.
        QCOMPARE(device.commandSectors().size(), 1);
        QVERIFY(device.rejectedSectors().isEmpty());
        // The value falls back to zeros with deviceMaskAnswered 0. gen3Device drops from the
        // earlier 1, because without a reply nothing marks the device as third generation.
        QCOMPARE(mask(), QByteArray(8, '\0'));
        QCOMPARE(int(deviceState.deviceMaskAnswered), 0);
        QCOMPARE(int(deviceState.gen3Device), 0);
        // The identification block was read before the command, so it still counts.
        QCOMPARE(int(deviceState.useHid), 0);
        QCOMPARE(int(deviceState.transportKind), int(TransportDrive));
        QCOMPARE(text(deviceState.driveRoot), mount->mountPoint() + '/');
        QCOMPARE(text(deviceState.volumeLabel), QStringLiteral("KELVO"));
        QCOMPARE(text(deviceState.deviceId), QStringLiteral("QLX_MBD07_FW402"));
        QCOMPARE(int(deviceState.inBootMode), 0);
        QCOMPARE(deviceState.buildNumber, 402);
        // The default device's block carries no bootloader id, so the bootId left earlier stays.
        QCOMPARE(text(deviceState.bootId), QStringLiteral("EARLIER_BOOT"));
    }

    void hidOpenAfterDriveOpen()
    {
        REQUIRE_DRIVES();
        SimDevice device;
        device.setGeneration(SimDevice::Generation::Gen3);
        device.setMode(SimDevice::Mode::Bootloader);
        SimEnvironment machine;
        QVERIFY2(machine.mountDrive(device, QStringLiteral("KELVO")), qPrintable(machine.errorString()));
        QVERIFY(openDevice());
        // A third-generation bootloader opened over the drive sets gen3Device.
        QCOMPARE(int(deviceState.gen3Device), 1);

        device.setMode(SimDevice::Mode::Application);
        device.setMask({1, 2, 3, 4, 5, 6, 7, 8});
        // The same device now also appears over HID while its drive stays mounted, and the next
        // open goes over HID.
        machine.attachHid(device);
        QVERIFY(openDevice());
        QCOMPARE(int(deviceState.useHid), 1);
        // The HID open writes neither the label nor the bootloader id, so both keep what the drive
        // open read.
        QCOMPARE(text(deviceState.volumeLabel), QStringLiteral("KELVO"));
        QCOMPARE(text(deviceState.bootId), QStringLiteral("BOOT_QLX_M7_V002"));
        // The HID open does clear the build number and gen3Device, and its id and value come from
        // the device in application mode.
        QCOMPARE(deviceState.buildNumber, 0);
        QCOMPARE(int(deviceState.gen3Device), 0);
        QCOMPARE(text(deviceState.deviceId), QStringLiteral("QLX_MBD07_FW402"));
        QCOMPARE(mask(), QByteArray::fromHex("0102030405060708"));
    }

    void bootIdKeptWhenTheBlockHasNone()
    {
        REQUIRE_DRIVES();
        SimDevice device;
        device.setGeneration(SimDevice::Generation::Gen3);
        SimEnvironment machine;
        QVERIFY2(machine.mountDrive(device, QStringLiteral("KELVO")), qPrintable(machine.errorString()));
        QVERIFY(openDevice());
        QCOMPARE(text(deviceState.bootId), QStringLiteral("BOOT_QLX_M7_V002"));

        // On the next drive open the block has no bootloader id, so gen3Device drops to 0 but
        // bootId keeps the first open's value.
        device.setGeneration(SimDevice::Generation::Gen2);   // its block carries no bootloader id
        QVERIFY(openDevice());
        QCOMPARE(int(deviceState.gen3Device), 0);
        QCOMPARE(text(deviceState.bootId), QStringLiteral("BOOT_QLX_M7_V002"));
    }
};

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication and runs every test slot of
// TestDeviceOpen.
QTEST_GUILESS_MAIN(TestDeviceOpen)
#include "test_device_open.moc"

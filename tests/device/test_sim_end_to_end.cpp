// The real channels finding the simulated device over each transport.

#include "device/device_state.h"
#include "device/hid_channel.h"
#include "device/platform/linux_config.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_environment.h"
#include "tests/sim/sim_hid.h"
#include "tests/support/device_value.h"
#include "tests/support/requests.h"
#include "tests/support/sim_attach.h"
#include "tests/support/sim_test_helpers.h"

#include <QtTest>


namespace {

// Reads a NUL-terminated UTF-16 array from deviceState as a QString.
QString text(const char16_t *units)
{
    return QString::fromUtf16(units);
}

} // namespace

class TestSimEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void hidChannelTalksToSimulatedDevice();
    void openDeviceOverHid_data();
    void openDeviceOverHid();
    void openDeviceOverDrive_data();
    void openDeviceOverDrive();
    void driveRepliesAreReadPastTheCache_data();
    void driveRepliesAreReadPastTheCache();
    void firstRemovableDriveWins();
    void noDeviceAtAll();
};

void TestSimEndToEnd::hidChannelTalksToSimulatedDevice()
{
    SimDevice device;
    SimEnvironment machine;
    // A second HID device with another product ID is attached first; the open count below shows
    // that it is not the one opened.
    machine.attachForeignHid(0x0483, 0x5751);
    SimHid &hid = machine.attachHid(device);
    // Of the attached devices, only the simulated one is opened, as its open count of 1 confirms.
    QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 1);
    QCOMPARE(hid.openCount(), 1);

    uint8_t request[64] = {0x11};
    uint8_t reply[64] = {};
    // A full 64-byte report goes out, and its first byte, 0x11, asks for the identification.
    QCOMPARE(hidWrite(0, request, 64, 100), 64);
    QCOMPARE(hidRead(0, reply, 64, 100), 64);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply), 16), QByteArray("QLX_MBD07_FW402\0", 16));
    // The device records the request just as hidRequest(0x11) builds it.
    QCOMPARE(device.hidRequests().value(0), hidRequest(0x11));

    device.setSilent(true);
    QCOMPARE(hidWrite(0, request, 64, 100), 64);
    // With the device silent, the read waits out its 100 ms and returns 0 rather than -1.
    QCOMPARE(hidRead(0, reply, 64, 100), 0);   // the time-out
    hid.unplug();
    // After an unplug, reads on the old link return -1, and a new open finds nothing, returning 0.
    QCOMPARE(hidRead(0, reply, 64, 100), -1);
    QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 0);
}

void TestSimEndToEnd::openDeviceOverHid_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("bootMode");
    QTest::addColumn<bool>("maskAnswered");

    QTest::newRow("application") << "" << "QLX_MBD07_FW402" << false << true;
    QTest::newRow("gen3 bootloader") << "boot3" << "BOOT_QLX_M7_V002" << true << true;
    // A lower-case "boot" prefix is not taken as bootloader mode.
    QTest::newRow("lower-case boot") << "lowerboot" << "boot_qlx_m7_400" << false << true;
    // The firmware sends 64 bytes of 'Q', but deviceState keeps only the first 61.
    QTest::newRow("64-byte id") << "longid" << QString(61, 'Q') << false << true;
    // A silent device still lets openDevice succeed. The id stays empty and the mask stays all
    // zero.
    QTest::newRow("silent") << "silent" << "" << false << false;
    // One failed open of the node is retried, and the open as a whole still succeeds.
    QTest::newRow("first enumeration fails") << "failfirst" << "QLX_MBD07_FW402" << false << true;
    QTest::newRow("another HID device first") << "foreign" << "QLX_MBD07_FW402" << false << true;
}

void TestSimEndToEnd::openDeviceOverHid()
{
    QFETCH(QString, setup);
    QFETCH(QString, id);
    QFETCH(bool, bootMode);
    QFETCH(bool, maskAnswered);

    SimDevice device;
    device.setMask(kMask);
    SimEnvironment machine;
    if (setup == "foreign")
        machine.attachForeignHid(0x0483, 0x5751);
    SimHid &hid = machine.attachHid(device);
    if (setup == "boot3") {
        device.setGeneration(SimDevice::Generation::Gen3);
        device.setMode(SimDevice::Mode::Bootloader);
    } else if (setup == "lowerboot") {
        device.setFirmwareId("boot_qlx_m7_400");
    } else if (setup == "longid") {
        device.setFirmwareId(QByteArray(64, 'Q'));
    } else if (setup == "silent") {
        device.setSilent(true);
    } else if (setup == "failfirst") {
        // Only the first open of the node fails; later opens go through.
        hid.failNextOpens(1);
    }

    QVERIFY(openDevice());
    QCOMPARE(int(deviceState.useHid), 1);
    QCOMPARE(text(deviceState.deviceId), id);
    QCOMPARE(int(deviceState.inBootMode), bootMode ? 1 : 0);
    // Over HID the gen3 flag stays 0, and the build number stays 0, even for the gen3 bootloader
    // row.
    QCOMPARE(int(deviceState.gen3Device), 0);
    QCOMPARE(deviceState.buildNumber, 0);
    const QByteArray mask(reinterpret_cast<const char *>(deviceState.deviceMask), 8);
    QCOMPARE(mask, maskAnswered ? valueBytes() : QByteArray(8, '\0'));
    // Each row sends exactly two requests, 0x11 then 0x10, whether or not the device answers them.
    QCOMPARE(device.hidRequests().size(), 2);
    QCOMPARE(device.hidRequests().value(0), hidRequest(0x11));
    QCOMPARE(device.hidRequests().value(1), hidRequest(0x10));
}

void TestSimEndToEnd::openDeviceOverDrive_data()
{
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("bootId");
    QTest::addColumn<bool>("maskRequested");

    QTest::newRow("gen2 application") << SimDevice::Generation::Gen2 << false << "QLX_MBD07_FW402" << "" << true;
    QTest::newRow("gen2 bootloader") << SimDevice::Generation::Gen2 << true << "BOOT_QLX_M7_400" << "" << true;
    QTest::newRow("gen3 application") << SimDevice::Generation::Gen3 << false << "QLX_MBD07_FW402"
                                      << "BOOT_QLX_M7_V002" << false;
}

void TestSimEndToEnd::openDeviceOverDrive()
{
    REQUIRE_DRIVES();
    QFETCH(SimDevice::Generation, generation);
    QFETCH(bool, bootloader);
    QFETCH(QString, id);
    QFETCH(QString, bootId);
    QFETCH(bool, maskRequested);

    SimDevice device;
    device.setMask(kMask);
    device.setGeneration(generation);
    if (bootloader)
        device.setMode(SimDevice::Mode::Bootloader);
    SimEnvironment machine;
    QVERIFY2(machine.mountDrive(device, "DUMPER"), qPrintable(machine.errorString()));
    // deviceState outlives each data row, so the boot id is cleared here to show that gen2 leaves
    // it empty rather than inheriting it from an earlier row.
    deviceState.bootId[0] = 0;

    QVERIFY(openDevice());
    QCOMPARE(int(deviceState.useHid), 0);
    // Value 2 is the drive transport, as opposed to HID.
    QCOMPARE(int(deviceState.transportKind), 2);
    QCOMPARE(text(deviceState.deviceId), id);
    QCOMPARE(text(deviceState.volumeLabel), QString("DUMPER"));
    QCOMPARE(text(deviceState.bootId), bootId);
    // The build number 402 comes over the drive, while over HID it stays 0.
    QCOMPARE(deviceState.buildNumber, 402);
    QCOMPARE(int(deviceState.inBootMode), bootloader ? 1 : 0);
    QCOMPARE(int(deviceState.gen3Device), generation == SimDevice::Generation::Gen3 ? 1 : 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(deviceState.deviceMask), 8),
             valueBytes());
    // A gen2 device answers the mask through one command sector. For gen3 the mask is taken
    // without any sector; identificationBlock shows it at offset 512 of the identification block.
    QCOMPARE(device.commandSectors().size(), maskRequested ? 1 : 0);
    QVERIFY(device.rejectedSectors().isEmpty());
}

void TestSimEndToEnd::driveRepliesAreReadPastTheCache_data()
{
    QTest::addColumn<bool>("directIo");
    QTest::newRow("O_DIRECT") << true;
    QTest::newRow("cache dropped before the read") << false;
}

// The device-value reply of a second open must not come from the page cache.
void TestSimEndToEnd::driveRepliesAreReadPastTheCache()
{
    REQUIRE_DRIVES();
    QFETCH(bool, directIo);
    SimDevice device;
    device.setMask(kMask);
    SimEnvironment machine;
    // This setting must be in place before mountDrive and openDevice so that the client uses it.
    // The other row reads with buffering and drops the cache before each read.
    platform::linuxConfig().directIo = directIo;
    QVERIFY2(machine.mountDrive(device, "DUMPER"), qPrintable(machine.errorString()));

    QVERIFY(openDevice());
    QCOMPARE(deviceState.deviceMask[0], kMask[0]);
    // New mask bytes for the second open; if that open were answered from the cache, it would
    // return kMask again.
    const SimMask other{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    device.setMask(other);
    QVERIFY(openDevice());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(deviceState.deviceMask), 8),
             QByteArray(reinterpret_cast<const char *>(other.data()), 8));
    // Each open sends one sector, which shows the second reply came from a fresh command.
    QCOMPARE(device.commandSectors().size(), 2);
}

void TestSimEndToEnd::firstRemovableDriveWins()
{
    REQUIRE_DRIVES();
    SimDevice fixed, first, second;
    fixed.setFirmwareId("QLX_MBD07_FW100");
    first.setFirmwareId("QLX_MBD07_FW401");
    second.setFirmwareId("QLX_MBD07_FW402");
    SimEnvironment machine;
    // The fixed drive is mounted first to show that it is passed over even though it comes first.
    QVERIFY(machine.mountDrive(fixed, "FIXED", SimEnvironment::DriveKind::Fixed));
    QVERIFY(machine.mountDrive(first, "FIRST"));
    QVERIFY(machine.mountDrive(second, "SECOND"));

    QVERIFY(openDevice());
    QCOMPARE(text(deviceState.deviceId), QString("QLX_MBD07_FW401"));
    QCOMPARE(text(deviceState.volumeLabel), QString("FIRST"));
    // The fixed drive and the second removable drive are never read.
    QVERIFY(fixed.driveReads().isEmpty());
    QVERIFY(second.driveReads().isEmpty());
}

void TestSimEndToEnd::noDeviceAtAll()
{
    SimEnvironment machine;
    machine.attachForeignHid(0x1234, 0x5678);
    // inBootMode is set beforehand to show that a failed openDevice resets it as well as useHid.
    deviceState.inBootMode = 1;
    QVERIFY(!openDevice());
    QCOMPARE(int(deviceState.useHid), 0);
    QCOMPARE(int(deviceState.inBootMode), 0);
}

QTEST_GUILESS_MAIN(TestSimEndToEnd)
#include "test_sim_end_to_end.moc"

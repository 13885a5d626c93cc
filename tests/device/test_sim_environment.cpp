// The simulated machine as the client's Linux layer sees it: the interfaces
// and drives it lists, what they say about themselves, and nothing of the real
// machine while it lives.

#include "device/link_constants.h"
#include "device/platform/linux_config.h"
#include "device/platform/platform.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/support/device_value.h"
#include "tests/support/drive_roots.h"
#include "tests/support/missing_part.h"
#include "tests/support/requests.h"

#include <QtTest>

using namespace platform;

namespace {

// Converts the layer's UTF-16 strings to a QStringList for comparison.
QStringList texts(const std::vector<std::u16string> &list)
{
    QStringList out;
    for (const auto &item : list)
        out << QString::fromStdU16String(item);
    return out;
}

} // namespace

class TestSimEnvironment : public QObject {
    Q_OBJECT

private slots:
    void hidNodesSeenThroughTheLayer();
    void drivesSeenThroughTheLayer();
    void realMachineBackAfterwards();
};

void TestSimEnvironment::hidNodesSeenThroughTheLayer()
{
    SimDevice device;
    device.setMask(kMask);
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    machine.attachForeignHid(0x046D, 0xC077);
    machine.attachHid(device);

    std::vector<std::u16string> paths;
    QVERIFY(hidInterfacePaths(paths));
    // Nodes are numbered in the order they were attached, so the foreign device is hidraw0 and the
    // dumper is hidraw1.
    QCOMPARE(texts(paths), QStringList({machine.path("dev/hidraw0"), machine.path("dev/hidraw1")}));

    struct Expected {
        uint16_t vendor;
        uint16_t product;
    };
    // These entries follow the same order as paths, which is the attach order.
    const Expected expected[] = {{0x046D, 0xC077}, {uint16_t(kDumperVendorId), uint16_t(kDumperProductId)}};
    for (size_t i = 0; i < paths.size(); ++i) {
        const Handle handle = hidOpenInterface(paths[i]);
        QVERIFY(handle != kNoHandle);
        uint16_t vendor = 0, product = 0, page = 0, usage = 0;
        QVERIFY(hidGetAttributes(handle, vendor, product));
        QCOMPARE(vendor, expected[i].vendor);
        QCOMPARE(product, expected[i].product);
        QVERIFY(hidGetCaps(handle, page, usage));
        // Both nodes report the same usage page and usage, so these alone do not tell the dumper
        // apart from the foreign device.
        QCOMPARE(page, uint16_t(0xFF00));
        QCOMPARE(usage, uint16_t(1));
        if (i == 1) {
            // The dumper's node answers as the device does.
            const QByteArray request = '\0' + hidRequest(0x10);
            QCOMPARE(hidWriteReport(handle, reinterpret_cast<const uint8_t *>(request.constData()), 65, kHidTimeoutMs).bytes,
                     65);
            uint8_t reply[65] = {};
            QCOMPARE(hidReadReport(handle, reply, 65, kHidTimeoutMs).bytes, 65);
            // The reply also starts with a report-ID byte, so the value bytes start at offset 1.
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply) + 1, 8), valueBytes());
        }
        hidClose(handle);
    }
    // Opening a node that does not exist gives kNoHandle rather than an error from elsewhere.
    QCOMPARE(hidOpenInterface(machine.path("dev/hidraw9").toStdU16String()), kNoHandle);
}

void TestSimEnvironment::drivesSeenThroughTheLayer()
{
    QString why;
    if (!SimEnvironment::drivesAvailable(&why))
        MISSING_PART(why);
    SimDevice fixed, device;
    SimEnvironment machine;
    SimDriveMount *fixedDrive = machine.mountDrive(fixed, "", SimEnvironment::DriveKind::Fixed);
    SimDriveMount *drive = machine.mountDrive(device, "SIM DUMPER");
    QVERIFY2(fixedDrive && drive, qPrintable(machine.errorString()));

    // Neither the system's root nor the fixed drive; the drives in the order
    // they were mounted, so the removable one is the last of all.
    std::vector<RemovableDrive> drives;
    std::u16string lastRoot;
    QVERIFY(removableDriveRoots(drives, lastRoot));
    // Only the removable drive is listed. Its root ends in '/', as the layer gives roots.
    QCOMPARE(rootsOf(drives), QStringList({drive->mountPoint() + '/'}));
    QCOMPARE(QString::fromStdU16String(lastRoot), drive->mountPoint() + '/');

    char16_t label[64] = {};
    // 62 is passed as the size even though the buffer holds 64, so the reply always stays
    // NUL-terminated within the array.
    volumeLabel(drives[0], label, 62);
    QCOMPARE(QString::fromUtf16(label), QStringLiteral("SIM DUMPER"));
    // The '?' fill makes sure an empty result comes from volumeLabel writing an empty string, and
    // not from the buffer being left as it was.
    std::fill(std::begin(label), std::end(label), u'?');
    // The fixed drive has no label, so no by-label link names its device.
    volumeLabel({(fixedDrive->mountPoint() + '/').toStdU16String(), uint64_t(fixedDrive->deviceNumber())}, label,
                62);
    QCOMPARE(QString::fromUtf16(label), QString());
}

void TestSimEnvironment::realMachineBackAfterwards()
{
    SimDevice device;
    {
        SimEnvironment machine;
        // The inner scope destroys the machine before the checks, so the checks see what it leaves
        // behind.
        machine.attachHid(device);
    }
    const LinuxConfig defaults;
    QCOMPARE(linuxConfig().sysRoot, defaults.sysRoot);
    QCOMPARE(linuxConfig().mountInfo, defaults.mountInfo);
    QCOMPARE(linuxConfig().byLabelDir, defaults.byLabelDir);
    // The HID open hook and wait setting are empty again once the machine is gone.
    QVERIFY(!linuxConfig().openHidNode);
    QVERIFY(!linuxConfig().hidWaitMs);
}

QTEST_GUILESS_MAIN(TestSimEnvironment)
#include "test_sim_environment.moc"

// The simulated machine: the sysfs, device-node and mount trees the fixture
// builds around attached devices.

#include "device/platform/linux_config.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/support/sim_test_helpers.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

class TestSimEnvironment : public QObject {
    Q_OBJECT

private slots:
    void environmentBuildsFixtureTrees();
};

void TestSimEnvironment::environmentBuildsFixtureTrees()
{
    SimDevice device;
    {
        SimEnvironment machine;
        QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
        machine.attachForeignHid(0x046D, 0xC077);
        machine.attachHid(device);
        const platform::LinuxConfig &config = platform::linuxConfig();
        QCOMPARE(QString::fromStdString(config.sysRoot), machine.rootPath() + "/sys");

        QFile uevent(machine.rootPath() + "/sys/class/hidraw/hidraw1/device/uevent");
        QVERIFY(uevent.open(QIODevice::ReadOnly));
        QVERIFY(uevent.readAll().split('\n').contains("HID_ID=0003:00000483:00005750"));
        QFile foreign(machine.rootPath() + "/sys/class/hidraw/hidraw0/device/uevent");
        QVERIFY(foreign.open(QIODevice::ReadOnly));
        QVERIFY(foreign.readAll().contains("HID_ID=0003:0000046D:0000C077"));
        QFile descriptor(machine.rootPath() + "/sys/class/hidraw/hidraw1/device/report_descriptor");
        QVERIFY(descriptor.open(QIODevice::ReadOnly));
        QCOMPARE(descriptor.readAll().left(7), QByteArray::fromHex("0600ff0901a101"));

        QCOMPARE(config.openHidNode(config.devRoot + "/hidraw9"), -1);
        const int fd = config.openHidNode(config.devRoot + "/hidraw1");
        QVERIFY(fd >= 0);
        QByteArray report(65, '\0');
        report[1] = 0x10;
        QCOMPARE(::write(fd, report.constData(), 65), ssize_t(65));
        QVERIFY(waitReadable(fd, kReplyWaitMs));
        QCOMPARE(readFd(fd, 64).left(8), QByteArray(reinterpret_cast<const char *>(device.mask().data()), 8));
        ::close(fd);

        QString why;
        if (SimEnvironment::drivesAvailable(&why)) {
            SimDriveMount *drive = machine.mountDrive(device, "SIM DUMPER");
            QVERIFY2(drive, qPrintable(machine.errorString()));
            // Listed under a block device of its own, as a USB stick is, where
            // FUSE has an anonymous one.
            const dev_t listed = machine.blockDeviceOf(drive);
            QVERIFY(major(drive->deviceNumber()) == 0);
            QVERIFY(major(listed) != 0);
            const QString majorMinor = QStringLiteral("%1:%2").arg(major(listed)).arg(minor(listed));
            QFile removable(machine.rootPath() + "/sys/dev/block/" + majorMinor + "/removable");
            QVERIFY(removable.open(QIODevice::ReadOnly));
            QCOMPARE(removable.readAll(), QByteArray("1\n"));

            struct stat node;
            const QByteArray link = QFile::encodeName(QString::fromStdString(config.byLabelDir) + "/SIM\\x20DUMPER");
            QCOMPARE(::stat(link.constData(), &node), 0);
            QVERIFY(S_ISBLK(node.st_mode));
            QCOMPARE(node.st_rdev, listed);

            QFile mountInfo(QString::fromStdString(config.mountInfo));
            QVERIFY(mountInfo.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = mountInfo.readAll().split('\n');
            QList<QByteArray> fields = drive->mountInfoLine().split(' ');
            fields[2] = majorMinor.toLatin1();
            QVERIFY(lines.contains(fields.join(' ')));
            QVERIFY(lines.first().split(' ').value(4) == "/");
        }
    }
    QCOMPARE(platform::linuxConfig().sysRoot, std::string("/sys"));
    QVERIFY(!platform::linuxConfig().openHidNode);
}

QTEST_GUILESS_MAIN(TestSimEnvironment)
#include "test_sim_environment.moc"

// The window end to end against the simulated dumper: Info over each
// transport and without a device, and Update from the window, refused where
// the build carries no firmware.

#include "app/main_tab.h"
#include "app/log_view.h"
#include "device/firmware_update.h"
#include "operations/worker_threads.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_environment.h"
#include "tests/sim/sim_drive.h"
#include "tests/support/fake_clock.h"
#include "tests/support/placeholder_updates.h"
#include "tests/support/published_log.h"
#include "tests/support/sim_attach.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The lines of the log as plain text, the separator's empty lines dropped.
QStringList logLines(const MainTab &w) { return plainLogLines(*w.logConsole); }

// Clicks Update and polls for up to 60 s, spinning the event loop, until the button is enabled
// again, which marks the end of the update. It then joins the update thread and processes events
// once more, so that queued log lines reach the view before the caller reads it.
void runUpdate(MainTab &w)
{
    QTest::mouseClick(w.updateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.updateButton->isEnabled(), 60000);
    QVERIFY(w.updateThread->wait(10000));
    QCoreApplication::processEvents();
}

} // namespace

class TestWindowDevice : public QObject {
    Q_OBJECT
private slots:
    void infoOverHid();
    void infoOverDrive();
    void infoWithoutDevice();
    void updateOverHid();
    void updateWithoutDevice();
    void updateRefusedWithoutFirmware();
};

void TestWindowDevice::infoOverHid()
{
    // The device is declared before the machine, so the machine is destroyed first, because locals
    // are destroyed in reverse order.
    SimDevice device;
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    machine.attachHid(device);
    MainTab w(nullptr);
    QTest::mouseClick(w.infoButton, Qt::LeftButton);
    // "Changed to FC" comes first because the window selects FC when it is built, before Info is
    // clicked.
    QCOMPARE(logLines(w), (QStringList{"Changed to FC", "--Device information--", "Device: QLX_MBD07_FW402"}));
    // Four blocks: the three lines compared above plus the trailing empty line that logLines
    // drops.
    QCOMPARE(w.logConsole->document()->blockCount(), 4);   // and the closing empty line
    // After Info the window is idle again: Update is enabled and Cancel is disabled.
    QVERIFY(w.updateButton->isEnabled() && !w.cancelButton->isEnabled());
}

void TestWindowDevice::infoOverDrive()
{
    REQUIRE_DRIVES();
    SimDevice device;
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    QVERIFY2(machine.mountDrive(device, QStringLiteral("KDUMPER")), qPrintable(machine.errorString()));
    MainTab w(nullptr);
    QTest::mouseClick(w.infoButton, Qt::LeftButton);
    // Over the drive, the report adds the volume label line and a Build line, which the HID report
    // in infoOverHid lacks.
    QCOMPARE(logLines(w), (QStringList{"Changed to FC", "--Device information--", "Driver label: KDUMPER",
                                       "Device: QLX_MBD07_FW402", "Build: 402"}));
}

void TestWindowDevice::infoWithoutDevice()
{
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    MainTab w(nullptr);
    QTest::mouseClick(w.infoButton, Qt::LeftButton);
    // The line feed in the text is white space to the rich-text reader.
    QCOMPARE(logLines(w), (QStringList{"Changed to FC", "Open device error. "}));
    // The colour exists only in the HTML, so the red error line is checked there and not through
    // the plain lines.
    QVERIFY(w.logConsole->toHtml().contains(QStringLiteral("color:#ff0000;\">Open device error.")));
}

void TestWindowDevice::updateOverHid()
{
    REQUIRE_PLACEHOLDER_UPDATES();
    const fake_clock::Installed clock;
    SimDevice device;
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    machine.attachHid(device);
    MainTab w(nullptr);

    runUpdate(w);

    QStringList expected = {"Changed to FC",
                            "FW: QLX_MBD07_FW402",
                            "Device2:QLX_MBD07_FW402",
                            "Start update firmware.",
                            "Reboot device to bootloader mode...",
                            "Successfully entered boot mode.",
                            "Erasing..."};
    // One block is 1024 bytes. For example, a 4 KiB image gives blocks 0 to 3: Erase 0 through 3,
    // then Update 1, 2, 3, and Update 0 last.
    const int blocks = firmwareSize / 1024;
    for (int b = 0; b < blocks; ++b)
        expected << QStringLiteral("Erase %1").arg(b);
    expected << "Successfully erased." << "Updating...";
    // The first block, the one the device starts from, is written last.
    for (int b = 1; b < blocks; ++b)
        expected << QStringLiteral("Update %1").arg(b);
    expected << "Update 0" << "Successfully updated." << ">Success!";
    QCOMPARE(logLines(w), expected);

    const QString html = w.logConsole->toHtml();
    // Exactly one horizontal rule, and it comes after the last success line: the separator closes
    // the operation.
    QCOMPARE(html.count(QStringLiteral("<hr")), 1);
    QVERIFY(html.lastIndexOf(QStringLiteral("&gt;Success!")) < html.indexOf(QStringLiteral("<hr")));
    QVERIFY(html.contains(QStringLiteral("color:#00ff00;\">&gt;Success!")));
    QCOMPARE(device.mode(), SimDevice::Mode::Application);
    // After the update the progress bar is left at maximum 1 with value 0.
    QCOMPARE(w.progressBar->maximum(), 1);
    QCOMPARE(w.progressBar->value(), 0);
}

void TestWindowDevice::updateWithoutDevice()
{
    REQUIRE_PLACEHOLDER_UPDATES();
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    MainTab w(nullptr);
    runUpdate(w);
    // Without a device only three lines are pinned down: the first, the open error second, and the
    // failure line last; the lines in between are not checked.
    const QStringList lines = logLines(w);
    QCOMPARE(lines.first(), QStringLiteral("Changed to FC"));
    QCOMPARE(lines.value(1), QStringLiteral("Open device error. "));
    QCOMPARE(lines.last(), QStringLiteral(">Operation failure."));
    QCOMPARE(w.logConsole->toHtml().count(QStringLiteral("<hr")), 1);
}

void TestWindowDevice::updateRefusedWithoutFirmware()
{
    REQUIRE_DRIVES();
    // This case assumes a build that carries no firmware; in any other build the refusal below
    // would not happen.
    QVERIFY(firmwareIsPlaceholder);
    PlaceholderRefused refused;
    const fake_clock::Installed clock;
    SimDevice device;
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    machine.attachHid(device);
    // HID and the drive are both attached, so the refusal cannot come from a missing transport.
    SimDriveMount *drive = machine.mountDrive(device, QStringLiteral("KELVO"));
    QVERIFY2(drive, qPrintable(machine.errorString()));
    MainTab w(nullptr);

    runUpdate(w);

    QCOMPARE(logLines(w), (QStringList{"Changed to FC", "This build carries no firmware for the device.",
                                       ">Operation failure."}));
    QVERIFY(w.logConsole->toHtml().contains(
        QStringLiteral("color:#ff0000;\">This build carries no firmware for the device.")));
    // Refused before the open: nothing reached the device over either transport.
    QVERIFY(device.hidRequests().isEmpty());
    QVERIFY(drive->commandTraffic().isEmpty());
    QVERIFY(device.driveReads().isEmpty());
    QVERIFY(device.reboots().isEmpty());
    // The device is still in application mode, so no reboot into the bootloader took place.
    QCOMPARE(device.mode(), SimDevice::Mode::Application);
}

QTEST_MAIN(TestWindowDevice)
#include "test_window_device.moc"

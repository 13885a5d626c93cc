// The device information report and the "FC" record's info, init and stub
// routines, against the simulated device and a real log view.

#include "app/log_view.h"
#include "device/device_info.h"
#include "device/device_state.h"
#include "device/hid_channel.h"
#include "device/log_sink.h"
#include "operations/worker_threads.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/support/published_log.h"
#include "tests/support/sim_attach.h"

#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <functional>

class TestDeviceInfo : public QObject {
    Q_OBJECT
private slots:
    void cleanupTestCase();
    void init();
    void report_data();
    void report();
    void initRoutineReportsOnWorkerThenRefuses();
    void linesGoWhereverTheSinkSays();
    void stubTouchesNothing();
};

namespace {

// Collects every line handed to the sink, stored as the line kind's integer, a bar, and then the
// text.
QStringList sunk;

void recordLine(LogLineKind kind, QString text)
{
    sunk << QString::number(int(kind)) + '|' + text;
}

} // namespace

void TestDeviceInfo::cleanupTestCase()
{
    hidOpen(0, 0, 0, 0, 0);   // the last open's interface stays open otherwise
}

void TestDeviceInfo::init()
{
    // Each case starts from a fresh process' state: texts that an earlier
    // open left would otherwise show up in the report.
    deviceState = DeviceState{};
}

void TestDeviceInfo::report_data()
{
    // attach selects none, HID or the drive; setup is applied to the device first; lines holds
    // "colour|text" pairs, and result is fcInfo's return.
    QTest::addColumn<Attach>("attach");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("result");

    const Setup asIs = [](SimDevice &) {};
    // With no device, fcInfo returns 0 and shows only the red open error.
    QTest::newRow("no device") << Attach::Nothing << asIs << QStringList{"red|Open device error."} << 0;
    // In the bootloader, the report is a single red line carrying the boot id, and the result is
    // 0.
    QTest::newRow("bootloader")
        << Attach::Hid << Setup([](SimDevice &device) { device.setMode(SimDevice::Mode::Bootloader); })
        << QStringList{"red|Device in BOOT mode:(BOOT_QLX_M7_400)"} << 0;
    QTest::newRow("drive with label, id and build")
        << Attach::Drive << asIs
        << QStringList{"green|--Device information--", "white|Driver label: KELVO", "white|Device: QLX_MBD07_FW402",
                       "white|Build: 402", "|"}
        << 1;
    // A build field that the report does not show as a build drops the Build line; everything else
    // stays the same.
    QTest::newRow("drive without build")
        << Attach::Drive << Setup([](SimDevice &device) { device.setBuildField("  x"); })
        << QStringList{"green|--Device information--", "white|Driver label: KELVO", "white|Device: QLX_MBD07_FW402",
                       "|"}
        << 1;
    // Over HID there is no label line and no build line; the report ends with the empty line,
    // shown as "|".
    QTest::newRow("HID, no build line") << Attach::Hid << asIs
                                        << QStringList{"green|--Device information--",
                                                       "white|Device: QLX_MBD07_FW402", "|"}
                                        << 1;
    // A silent device still gets the header and the closing empty line, and the result is still 1.
    QTest::newRow("HID device that does not answer")
        << Attach::Hid << Setup([](SimDevice &device) { device.setSilent(true); })
        << QStringList{"green|--Device information--", "|"} << 1;
    // The id must appear verbatim in the plain text, so the view shows the markup as text and does
    // not render it.
    QTest::newRow("markup in the id is shown, not obeyed")
        << Attach::Hid << Setup([](SimDevice &device) { device.setFirmwareId("QLX<hr>&amp;<b>x</b>"); })
        << QStringList{"green|--Device information--", "white|Device: QLX<hr>&amp;<b>x</b>", "|"} << 1;
}

void TestDeviceInfo::report()
{
    QFETCH(Attach, attach);
    QFETCH(Setup, setup);
    QFETCH(QStringList, lines);
    QFETCH(int, result);

    SimDevice device;
    // Setup runs before the machine exists and before attaching, so the settings are in place when
    // the device is found.
    setup(device);
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    ATTACH_DEVICE(machine, device, attach);

    PublishedView published;
    // On the GUI thread the lines are there when the routine returns.
    QCOMPARE(fcInfo(), result);
    // EmptyLines::Keep keeps the closing empty line, which appears as "|" in the expected lists.
    QCOMPARE(shownLines(published.view, EmptyLines::Keep), lines);
}

void TestDeviceInfo::initRoutineReportsOnWorkerThenRefuses()
{
    SimDevice device;
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    machine.attachHid(device);
    QTemporaryDir folder;

    PublishedView published;
    DumpThread worker;
    worker.fileName = folder.filePath(QStringLiteral("rom.nes"));
    worker.size = 4096;
    // fcInitStub produces the report and then refuses, so the read routine consoleStub is never
    // reached.
    worker.init = fcInitStub;
    worker.read = consoleStub;
    Console &view = published.view;
    // The worker emits from its own thread and the view lives on the GUI thread, so these
    // connections are queued and take effect only when events are processed.
    connect(&worker, &DumpThread::msg, &view, &Console::appendMessageLine);
    connect(&worker, &DumpThread::ok, &view, &Console::appendOkLine);
    connect(&worker, &DumpThread::err, &view, &Console::appendErrorLine);
    // Recorded on the GUI thread, as the window receives it.
    QList<int> ended;
    connect(&worker, &DumpThread::error, &view, [&ended](int result) { ended << result; });

    // A line written beforehand shows that the worker's lines are appended after it and do not
    // replace the log.
    view.appendMessageLine(QStringLiteral("before"));
    worker.start();
    QVERIFY(worker.wait(30000));
    // wait() only joins the thread; processing events delivers the queued lines and the error
    // result.
    QCoreApplication::processEvents();

    QCOMPARE(shownLines(view, EmptyLines::Keep), (QStringList{"white|before", "green|--Device information--",
                                            "white|Device: QLX_MBD07_FW402", "|", "red|Device init error."}));
    // The error signal comes exactly once, carrying 0.
    QCOMPARE(ended, QList<int>{0});
    // The init step failed before any read, so no output file was created.
    QVERIFY(!QFileInfo::exists(worker.fileName));
}

void TestDeviceInfo::linesGoWhereverTheSinkSays()
{
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));

    // No window at all: the link hands its raw lines to the sink it was given.
    sunk.clear();
    // With the sink installed, the failing fcInfo hands its raw line to recordLine, trailing line
    // feed included.
    installLogSink(recordLine);
    QCOMPARE(fcInfo(), 0);
    // After the sink is removed, the second call records nothing, so sunk still holds a single
    // entry.
    installLogSink(nullptr);
    QCOMPARE(fcInfo(), 0);
    QCOMPARE(sunk, QStringList{QString::number(int(LogLineKind::Error)) + "|Open device error.\n"});
}

void TestDeviceInfo::stubTouchesNothing()
{
    SimDevice device;
    SimEnvironment machine;
    machine.attachHid(device);
    unsigned char data[4] = {1, 2, 3, 4};
    // consoleStub returns 0 both for a null, empty buffer and for a real one, leaves the bytes
    // unchanged, and sends the device nothing.
    QCOMPARE(consoleStub(0, nullptr, 0), 0);
    QCOMPARE(consoleStub(0x10000000, data, 4), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(data), 4), QByteArray("\x01\x02\x03\x04", 4));
    QVERIFY(device.hidRequests().isEmpty());
}

QTEST_MAIN(TestDeviceInfo)
#include "test_device_info.moc"

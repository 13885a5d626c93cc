// The "FC" record's firmware update routines: their firmware data, their
// decisions, and whole updates run by UpdateThread against the simulator.

#include "app/log_view.h"
#include "device/bounded_text.h"
#include "device/device_commands.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/firmware_update.h"
#include "device/hid_channel.h"
#include "operations/worker_threads.h"
#include "tests/sim/sim_bytes.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/support/device_value.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "tests/support/placeholder_updates.h"
#include "tests/support/published_log.h"
#include "tests/support/sim_attach.h"
#include "tests/support/sim_test_helpers.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QTextBlock>
#include <QtTest>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace {

// Tests the firmware update routines against a simulated device, attached to a simulated machine
// over HID, over a drive, or not at all. Small helpers rebuild what the test compares against:
// expected log lines in "colour|text" form, the image the device received, and a snapshot of a
// folder. runWholeUpdate drives UpdateThread with fcUpdateInit and fcUpdateBlock and routes its
// signals into a published console view. It also installs a fake clock whose wait hook blocks
// until the device records a reboot. Data-driven tests pair a Setup that shapes the device with
// the expected lines, the error-signal result and a Check run on the device afterwards; init()
// resets deviceState and rebootingDevice before each test.
constexpr int kBlocks = 37;

// Copies firmwareSize bytes of firmwareImage into a QByteArray so tests can slice it with left and
// mid; with kBlocks blocks of 1024 bytes this is 37 * 1024 = 37888 bytes, as
// firmwareDataBelongsTogether checks.
QByteArray image() { return QByteArray(reinterpret_cast<const char *>(firmwareImage), firmwareSize); }

// What reached the device's flash writes, laid out by address, still masked.
QByteArray receivedImage(const SimDevice &device)
{
    // Starts zero-filled, so an address that no write reached shows as zero bytes rather than as
    // erased 0xFF.
    QByteArray out(firmwareSize, '\0');
    for (const SimFlashWrite &write : device.flashWrites()) {
        // Offset inside the application area, widened to qint64 so an address below APP_START
        // gives a negative value instead of wrapping; a write at APP_START + 2048 lands at offset
        // 2048.
        const qint64 at = qint64(write.address) - APP_START;
        // Writes that start before the image or run past its end are dropped rather than growing
        // the array; later writes to the same range overwrite earlier ones, so the last write
        // wins.
        if (at >= 0 && at + write.data.size() <= out.size())
            out.replace(int(at), write.data.size(), write.data);
    }
    return out;
}

// ---- the log, as the window shows it -------------------------------------------

QStringList blockLines(const QString &verb, int blocks)
{
    QStringList lines;
    // Lines are numbered from 0: ("Erase", 3) gives "white|Erase 0", "white|Erase 1" and
    // "white|Erase 2".
    for (int i = 0; i < blocks; ++i)
        lines << QStringLiteral("white|%1 %2").arg(verb).arg(i);
    return lines;
}

// The first block is programmed last; a run cut at block `upTo` shows blocks
// 1 to upTo - 1.
QStringList programLines(int upTo)
{
    // mid(1) drops "Update 0"; for upTo = 5 the list holds Update 1 to Update 4, the blocks
    // finished before block 5 failed.
    QStringList lines = blockLines("Update", upTo).mid(1);
    // Only a run that got through every block shows block 0, and it comes at the end because it is
    // programmed last.
    if (upTo == kBlocks)
        lines << "white|Update 0";
    return lines;
}

// Log of an update that succeeds: initLines are what fcUpdateInit prints, followed by the start
// line, the optional reboot pair, the erase pass over all kBlocks blocks and the program pass that
// ends with block 0. Rows pass rebootWait as true when the device starts in its application and
// must be rebooted into the bootloader first.
QStringList successfulRun(const QStringList &initLines, bool rebootWait)
{
    QStringList lines = initLines;
    lines << "green|Start update firmware.";
    if (rebootWait)
        lines << "white|Reboot device to bootloader mode..." << "white|Successfully entered boot mode.";
    lines << "green|Erasing..." << blockLines("Erase", kBlocks) << "white|Successfully erased."
          << "green|Updating..." << programLines(kBlocks) << "white|Successfully updated.";
    return lines;
}

// ---- the clock of the ten-second wait ---------------------------------------------

SimDevice *rebootingDevice = nullptr;   // set before the worker starts

// The wait passes at once on the fake clock. The device reboots during that
// wait: a HID reboot request gets no reply, so let it land first.
void awaitReboot()
{
    // Installed as the fake clock's hook in runWholeUpdate; with no device set it returns at once.
    // Otherwise it busy-waits with yield until the device has recorded a reboot, bounded by a
    // five-second guard so a device that never reboots cannot stall the worker forever.
    if (SimDevice *device = rebootingDevice) {
        QDeadlineTimer guard(5000);
        while (device->reboots().isEmpty() && !guard.hasExpired())
            std::this_thread::yield();
    }
}

using Check = std::function<void(const SimDevice &)>;

// What runWholeUpdate hands back; wholeUpdate expects exactly one entry in results, 1 for a run
// that succeeds and 0 for one that fails.
struct UpdateRun {
    bool ended = false;    // within the time allowed
    QStringList lines;     // as the window shows them
    QList<int> results;    // of every error signal
};

// A whole update by UpdateThread, as the window starts it, with the ten
// seconds' wait cut short.
UpdateRun runWholeUpdate(SimDevice &device)
{
    // Must be set before worker.start(), because awaitReboot reads it from inside the worker's
    // wait; init() clears it again for the next test.
    rebootingDevice = &device;
    // Scoped object: the fake clock stays installed only while this function runs.
    const fake_clock::Installed clock(awaitReboot);
    PublishedView published;
    UpdateThread worker;
    // The same two routines that other tests call directly; here the worker drives them, as it
    // does when the window starts an update.
    worker.init = fcUpdateInit;
    worker.block = fcUpdateBlock;
    Console &view = published.view;
    // The three text signals become the three kinds of console line that shownLines later reads
    // back with their colour prefix.
    QObject::connect(&worker, &UpdateThread::msg, &view, &Console::appendMessageLine);
    QObject::connect(&worker, &UpdateThread::ok, &view, &Console::appendOkLine);
    QObject::connect(&worker, &UpdateThread::err, &view, &Console::appendErrorLine);
    UpdateRun run;
    // The lambda writes into run by reference, so run has to outlive the worker; both are locals
    // of this function and the worker is waited on before returning.
    QObject::connect(&worker, &UpdateThread::error, &view, [&run](int result) { run.results << result; });
    worker.start();
    // Waits up to 60 seconds; false means the worker was still running, and the test then fails on
    // run.ended.
    run.ended = worker.wait(60000);
    // Signals emitted on the worker thread reach the view as queued events, so they are delivered
    // here before the lines are read.
    QCoreApplication::processEvents();
    // Blank lines are skipped, so expectations list only lines with text.
    run.lines = shownLines(view, EmptyLines::Skip);
    return run;
}

// The system's words for an error, as the client gets them.
QString systemText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Every file below a folder with its bytes.
std::map<QString, QByteArray> folderContent(const QString &folder)
{
    // std::map keeps paths sorted, so two snapshots compare equal whatever order QDirIterator
    // returns entries in.
    std::map<QString, QByteArray> files;
    // Hidden entries and subfolders are included, so anything the update drops anywhere on the
    // stick changes the snapshot.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Folders get a placeholder value so that an added empty folder still shows up as a
        // difference.
        files[path] = it.fileInfo().isDir() ? QByteArray("<folder>") : fileContent(path);
    }
    return files;
}

} // namespace

// Registers the Check function type with Qt's meta-type system so it can serve as a QTest data
// column and be read back with QFETCH.
Q_DECLARE_METATYPE(Check)

class TestFirmwareUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs first: the update state is process-wide and nothing clears a choice.
    void blockRoutineBeforeAnyInitRefuses();
    void firmwareDataBelongsTogether();
    void initDecides_data();
    void initDecides();
    void mismatchShowsChecksumWithLeadingZeros_data();
    void mismatchShowsChecksumWithLeadingZeros();
    void wholeUpdate_data();
    void wholeUpdate();
    void cutsInsideTheFirstBlock_data();
    void cutsInsideTheFirstBlock();
    void foreignDriveIsLeftAlone_data();
    void foreignDriveIsLeftAlone();

    // QtTest runs init before every test function and cleanupTestCase once after the last one.
    void init();
    void cleanupTestCase();
};

void TestFirmwareUpdate::initTestCase() { REQUIRE_PLACEHOLDER_UPDATES(); }

void TestFirmwareUpdate::init()
{
    // Resets the shared device state so one test's open device or found drive root does not carry
    // into the next.
    deviceState = DeviceState{};
    rebootingDevice = nullptr;
}

void TestFirmwareUpdate::cleanupTestCase()
{
    hidOpen(0, 0, 0, 0, 0);   // the last open's interface stays open otherwise
}

void TestFirmwareUpdate::blockRoutineBeforeAnyInitRefuses()
{
    // A bootloader-mode device is attached so that any request the routine sent would be recorded.
    // With no init run yet, every operation value, including 1024, must return 0 and leave the
    // device without requests.
    SimDevice device;
    device.setMode(SimDevice::Mode::Bootloader);
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    machine.attachHid(device);
    for (int32_t operation : {0, 1, 2, 1024})
        QCOMPARE(fcUpdateBlock(0, nullptr, operation), 0);
    QVERIFY(device.hidRequests().isEmpty());
}

void TestFirmwareUpdate::firmwareDataBelongsTogether()
{
    // Ties the constant to the image: 37 blocks of 1024 bytes.
    QCOMPARE(firmwareSize, kBlocks * 1024);
    const QByteArray firmware = image();
    // Block 0 must be neither blank nor all zeros, because the cut-off tests tell a written first
    // word from an erased one by comparing it against 0xFF.
    QVERIFY(firmware.left(1024) != QByteArray(1024, char(0xFF)));
    QVERIFY(firmware.left(1024) != QByteArray(1024, '\0'));
    // Each per-block table entry must equal the CRC-16/XMODEM and CRC-32 that the simulator
    // computes for that 1024-byte block.
    for (int block = 0; block < kBlocks; ++block) {
        const uint8_t *data = sim::bytesOf(firmware) + block * 1024;
        QCOMPARE(firmwareCrc16[block], sim::crc16Xmodem(data, 1024));
        QCOMPARE(firmwareCrc32[block], sim::crc32Ieee(data, 1024));
    }
    // The erased-block constants are the checksums of 1 KiB of 0xFF.
    const QByteArray erased(1024, char(0xFF));
    QCOMPARE(ERASED_CRC16, sim::crc16Xmodem(sim::bytesOf(erased), 1024));
    QCOMPARE(ERASED_CRC32, sim::crc32Ieee(sim::bytesOf(erased), 1024));
}

void TestFirmwareUpdate::initDecides_data()
{
    // Each row gives the device setup, the value fcUpdateInit must return (firmwareSize when the
    // update goes ahead, 0 when it does not), the console lines and the reboots the device must
    // see.
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<SimDevice::Mode>>("reboots");

    // firmware(id) keeps the device's default mode and sets its firmware id; bootloader(id)
    // switches the device to its bootloader and sets that id instead.
    const auto firmware = [](const QByteArray &id) { return Setup([id](SimDevice &d) { d.setFirmwareId(id); }); };
    const auto bootloader = [](const QByteArray &id) {
        return Setup([id](SimDevice &d) {
            d.setMode(SimDevice::Mode::Bootloader);
            d.setBootloaderId(id);
        });
    };
    using Modes = QList<SimDevice::Mode>;
    // Starting from the application, an update that goes ahead shows exactly one reboot, into the
    // bootloader.
    const Modes toBootloader{SimDevice::Mode::Bootloader};

    // The first three rows all go ahead: build 402, a blank between prefix and number, and a
    // prefix with no number at all.
    QTest::newRow("build 402") << firmware("QLX_MBD07_FW402") << firmwareSize
                               << QStringList{"white|FW: QLX_MBD07_FW402", "white|Device2:QLX_MBD07_FW402"}
                               << toBootloader;
    QTest::newRow("blank, then 402") << firmware("QLX_MBD07_FW 402") << firmwareSize
                                     << QStringList{"white|FW: QLX_MBD07_FW 402", "white|Device2:QLX_MBD07_FW 402"}
                                     << toBootloader;
    QTest::newRow("prefix without number: build 0")
        << firmware("QLX_MBD07_FW") << firmwareSize
        << QStringList{"white|FW: QLX_MBD07_FW", "white|Device2:QLX_MBD07_FW"} << toBootloader;
    // These rows are left alone with no reboot: build 403, build 1000, a number too long to read,
    // and an id whose twelfth character differs only in case.
    QTest::newRow("current build 403") << firmware("QLX_MBD07_FW403") << 0
                                       << QStringList{"white|FW: QLX_MBD07_FW403"} << Modes{};
    QTest::newRow("build 1000") << firmware("QLX_MBD07_FW1000") << 0 << QStringList{"white|FW: QLX_MBD07_FW1000"}
                                << Modes{};
    QTest::newRow("too many digits count as current")
        << firmware("QLX_MBD07_FW99999999999999999999") << 0
        << QStringList{"white|FW: QLX_MBD07_FW99999999999999999999"} << Modes{};
    QTest::newRow("twelfth unit differs") << firmware("QLX_MBD07_Fw402") << 0
                                          << QStringList{"white|FW: QLX_MBD07_Fw402"} << Modes{};
    // A device already in a known bootloader goes ahead without a reboot; an unknown bootloader id
    // makes init return 0 and reboot the device back to its application.
    QTest::newRow("generation-2 bootloader runs")
        << bootloader("BOOT_QLX_M7_400") << firmwareSize << QStringList{"white|FW: BOOT_QLX_M7_400"} << Modes{};
    QTest::newRow("generation-3 bootloader runs, no drive flag")
        << bootloader("BOOT_QLX_M7_V002") << firmwareSize << QStringList{"white|FW: BOOT_QLX_M7_V002"} << Modes{};
    QTest::newRow("unknown bootloader goes back to the application")
        << bootloader("BOOT_QLX_M7_4") << 0 << QStringList{"white|FW: BOOT_QLX_M7_4"}
        << Modes{SimDevice::Mode::Application};
}

void TestFirmwareUpdate::initDecides()
{
    QFETCH(Setup, setup);
    QFETCH(int, result);
    QFETCH(QStringList, lines);
    QFETCH(QList<SimDevice::Mode>, reboots);

    SimDevice device;
    setup(device);
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    machine.attachHid(device);
    PublishedView published;

    // fcUpdateInit is called directly on the test thread, without UpdateThread.
    QCOMPARE(fcUpdateInit(), result);
    QCOMPARE(shownLines(published.view, EmptyLines::Skip), lines);
    // A reboot request is not answered; it may still be on its way.
    QTRY_COMPARE(device.reboots(), reboots);
}

void TestFirmwareUpdate::mismatchShowsChecksumWithLeadingZeros_data()
{
    // Generation 2 reports a checksum shown with 4 hex digits, generation 3 one shown with 8.
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("text");
    QTest::newRow("generation 2") << SimDevice::Generation::Gen2 << 4 << "return crc: ";
    QTest::newRow("generation 3") << SimDevice::Generation::Gen3 << 8 << "return crc32: ";
}

void TestFirmwareUpdate::mismatchShowsChecksumWithLeadingZeros()
{
    QFETCH(SimDevice::Generation, generation);
    QFETCH(int, digits);
    QFETCH(QString, text);
    const int block = 6;
    // Mask of the top hex digit at each width: 0xF000 for four digits, so a checksum such as
    // 0x0ABC has that digit zero and must still print as 0abc.
    const uint32_t topDigit = generation == SimDevice::Generation::Gen2 ? 0xF000u : 0xF0000000u;

    SimDevice device;
    device.setGeneration(generation);
    device.setMode(SimDevice::Mode::Bootloader);
    // Flash that is not erased keeps bits the write can't set: pick old content
    // whose result has a checksum starting with a zero digit.
    const QByteArray wanted = image().mid(block * 1024, 1024);
    QByteArray old;
    // Tries each 16-bit value as an AND mask over the first two bytes of the wanted block, so only
    // bits the image has set can be cleared. It keeps the first candidate that differs from the
    // image and whose checksum has a zero top digit, stopping early once old is set.
    for (int value = 0; value < 0x10000 && old.isEmpty(); ++value) {
        QByteArray candidate = wanted;
        candidate[0] = char(uint8_t(candidate[0]) & uint8_t(value));
        candidate[1] = char(uint8_t(candidate[1]) & uint8_t(value >> 8));
        // The loop ends right after the winning candidate, so flash is left holding it as the
        // block's old content.
        device.setFlashBlock(block, candidate);
        if (candidate != wanted && (device.blockChecksum(block) & topDigit) == 0)
            old = candidate;
    }
    // Fails if none of the 65536 masks gives such a checksum.
    QVERIFY(!old.isEmpty());
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    machine.attachHid(device);
    QVERIFY(openDevice());
    // Drops what openDevice recorded, so erasedAddresses below holds only what the block routine
    // did.
    device.clearRecords();
    PublishedView published;

    // Calls the generation's block routine directly on block 6, at offset 6 * 1024 = 6144; the old
    // content differs from the image, and the routine must return 0.
    TransferRoutine routine = generation == SimDevice::Generation::Gen2 ? bootGen2Block : bootGen3Block;
    QCOMPARE(routine(block * 1024, nullptr, 1024), 0);
    // Expected text is the device's checksum padded with zeros to the full width, so 0x0ABC
    // becomes 0abc for generation 2.
    const QString shown = QStringLiteral("%1").arg(device.blockChecksum(block), digits, 16, QLatin1Char('0'));
    // Makes sure the chosen old content really produced a leading zero, so the padding is what
    // gets tested.
    QVERIFY(shown.startsWith('0'));
    QCOMPARE(shownLines(published.view, EmptyLines::Skip), QStringList{"white|" + text + shown});
    // The application area's first block goes, whichever block failed.
    QCOMPARE(device.erasedAddresses(), QList<uint32_t>{APP_START});
}

void TestFirmwareUpdate::wholeUpdate_data()
{
    // Each row: how the device is attached, a Setup applied after the common mask, the expected
    // console lines with %crc, %drive and %hid placeholders, the single error-signal result, and a
    // Check on the device afterwards.
    QTest::addColumn<Attach>("attach");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("result");
    QTest::addColumn<Check>("check");

    // The firmware is in flash exactly, and went out masked with the device value.
    const Check flashed = [](const SimDevice &device) {
        // Flash holds the plain image while the writes carried it masked from offset 0 with the
        // device's value, so the device removed the mask; the device must also end back in its
        // application.
        QCOMPARE(device.flash().left(firmwareSize), image());
        QCOMPARE(receivedImage(device), masked(image(), 0, device.mask()));
        QTRY_COMPARE(device.mode(), SimDevice::Mode::Application);
    };
    // No flash write and no erase at all, for runs that must stop before touching flash.
    const Check untouched = [](const SimDevice &device) {
        QVERIFY(device.flashWrites().isEmpty());
        QVERIFY(device.erasedAddresses().isEmpty());
    };

    // Block 2 is preset to all 0xFF, which gives the check's erase count of kBlocks - 1 = 36.
    QTest::newRow("application over HID: generation 2")
        << Attach::Hid << Setup([](SimDevice &device) { device.setFlashBlock(2, QByteArray(1024, char(0xFF))); })
        << successfulRun({"white|FW: QLX_MBD07_FW402", "white|Device2:QLX_MBD07_FW402"}, true) << 1
        << Check([flashed](const SimDevice &device) {
               flashed(device);
               // A block that is blank already is not erased under generation 2.
               QCOMPARE(device.erasedAddresses().size(), kBlocks - 1);
               QVERIFY(!device.erasedAddresses().contains(APP_START + 2 * 1024));
           });
    // A generation-3 bootloader that is already running needs no reboot wait and erases all 37
    // blocks even when block 2 is blank; the fake clock must never have been read.
    QTest::newRow("generation-3 bootloader running over HID: no wait")
        << Attach::Hid << Setup([](SimDevice &device) {
               device.setGeneration(SimDevice::Generation::Gen3);
               device.setMode(SimDevice::Mode::Bootloader);
               device.setFlashBlock(2, QByteArray(1024, char(0xFF)));
           })
        << successfulRun({"white|FW: BOOT_QLX_M7_V002"}, false) << 1
        << Check([flashed](const SimDevice &device) {
               flashed(device);
               QCOMPARE(device.erasedAddresses().size(), kBlocks);
               QCOMPARE(fake_clock::readings.load(), 0);
           });
    QTest::newRow("generation-2 bootloader over the drive")
        << Attach::Drive << Setup([](SimDevice &device) { device.setMode(SimDevice::Mode::Bootloader); })
        << successfulRun({"white|FW: BOOT_QLX_M7_400"}, false) << 1
        << Check([flashed](const SimDevice &device) {
               flashed(device);
               QVERIFY(device.drive0ACount() >= 1);
           });
    // Over the drive the generation-3 checksums come in four bytes as well.
    QTest::newRow("application over the drive, generation 3")
        << Attach::Drive << Setup([](SimDevice &device) {
               device.setGeneration(SimDevice::Generation::Gen3);
               device.setMask({0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0x69, 0x96, 0xA5});
           })
        << successfulRun({"white|BOOT: BOOT_QLX_M7_V002", "white|FW: QLX_MBD07_FW402",
                          "white|Device3:QLX_MBD07_FW402"},
                         true)
        << 1 << Check([flashed](const SimDevice &device) {
               flashed(device);
               QCOMPARE(device.erasedAddresses().size(), kBlocks);
           });
    QTest::newRow("generation-3 bootloader over the drive")
        << Attach::Drive << Setup([](SimDevice &device) {
               device.setGeneration(SimDevice::Generation::Gen3);
               device.setMode(SimDevice::Mode::Bootloader);
           })
        << successfulRun({"white|BOOT: BOOT_QLX_M7_V002", "white|FW: BOOT_QLX_M7_V002"}, false) << 1 << flashed;
    // An id that is already current ends with the no-update line and result 1, with no flash work
    // and no reboot.
    QTest::newRow("current build")
        << Attach::Hid << Setup([](SimDevice &device) { device.setFirmwareId("QLX_MBD07_FW403"); })
        << QStringList{"white|FW: QLX_MBD07_FW403", "white|No firmware to update or not need update."} << 1
        << Check([untouched](const SimDevice &device) {
               untouched(device);
               QVERIFY(device.reboots().isEmpty());
           });
    QTest::newRow("prefix without number")
        << Attach::Hid << Setup([](SimDevice &device) { device.setFirmwareId("QLX_MBD07_FW"); })
        << successfulRun({"white|FW: QLX_MBD07_FW", "white|Device2:QLX_MBD07_FW"}, true) << 1 << flashed;
    // An unknown running bootloader also gives result 1 with nothing flashed, and the device is
    // sent back to its application; QTRY waits because that reboot gets no reply.
    QTest::newRow("unknown bootloader")
        << Attach::Hid << Setup([](SimDevice &device) {
               device.setMode(SimDevice::Mode::Bootloader);
               device.setBootloaderId("BOOT_QLX_M7_500");
           })
        << QStringList{"white|FW: BOOT_QLX_M7_500", "white|No firmware to update or not need update."} << 1
        << Check([untouched](const SimDevice &device) {
               untouched(device);
               QTRY_COMPARE(device.mode(), SimDevice::Mode::Application);
           });
    // From the application over HID, the confirmation's own line and the engine's.
    const auto confirmationFails = [](const QString &line) {
        return QStringList{"white|FW: QLX_MBD07_FW402", "white|Device2:QLX_MBD07_FW402", "green|Start update firmware.",
                           "white|Reboot device to bootloader mode...", line, "red|Failed to enter boot mode.",
                           "red|Please try again."};
    };
    // The application reboots into a bootloader whose id is unknown; the confirmation line shows
    // that id, and the run fails with result 0 before any erase.
    QTest::newRow("an unknown bootloader answers the confirmation")
        << Attach::Hid << Setup([](SimDevice &device) { device.setBootloaderId("BOOT_QLX_M7_500"); })
        << confirmationFails("white|Device2:BOOT_QLX_M7_500(BOOT:1)") << 0 << untouched;
    // Over HID the application can't tell its generation: the bootloader it
    // reboots into does, and the update goes on under that one, in one run.
    QTest::newRow("application over HID, generation 3: the bootloader decides")
        << Attach::Hid << Setup([](SimDevice &device) {
               device.setGeneration(SimDevice::Generation::Gen3);
               device.setMask({0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0x69, 0x96, 0xA5});
           })
        << successfulRun({"white|FW: QLX_MBD07_FW402", "white|Device2:QLX_MBD07_FW402"}, true) << 1
        << Check([flashed](const SimDevice &device) {
               flashed(device);
               QCOMPARE(device.erasedAddresses().size(), kBlocks);
               // Two reboots: into the bootloader for the update, then back into the application
               // at the end.
               QCOMPARE(device.reboots(), (QList<SimDevice::Mode>{SimDevice::Mode::Bootloader,
                                                                  SimDevice::Mode::Application}));
           });
    // Run from the drive's flag, which a generation-2 device could carry too.
    QTest::newRow("application over the drive taken for generation 3, generation-2 bootloader")
        << Attach::Drive << Setup([](SimDevice &device) {
               device.setMask({0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0x69, 0x96, 0xA5});
           })
        << successfulRun({"white|FW: QLX_MBD07_FW402", "white|Device3:QLX_MBD07_FW402"}, true) << 1
        << Check([flashed](const SimDevice &device) {
               flashed(device);
               QVERIFY(device.drive0ACount() >= 1);
           });
    // "%crc" stands for the checksum that the damaged block reports.
    QTest::newRow("block 5 does not take its data")
        << Attach::Hid << Setup([](SimDevice &device) { device.corruptBlockOnWrite(5); })
        << (QStringList{"white|FW: QLX_MBD07_FW402", "white|Device2:QLX_MBD07_FW402", "green|Start update firmware.",
                        "white|Reboot device to bootloader mode...", "white|Successfully entered boot mode.",
                        "green|Erasing..."}
            << blockLines("Erase", kBlocks) << "white|Successfully erased." << "green|Updating..."
            << programLines(5) << "white|return crc: %crc" << "red|Update failed." << "red|Please try again.")
        << 0 << Check([](const SimDevice &device) {
               // After the erase pass the only erase is that of the first block.
               QCOMPARE(device.erasedAddresses().mid(kBlocks), QList<uint32_t>{APP_START});
           });
    // With every answer duplicated the run must still succeed, so a late second reply is never
    // taken as the answer to the next request.
    QTest::newRow("every answer comes twice: the late copy is dropped")
        << Attach::Hid << Setup([](SimDevice &device) { device.answerEveryRequestTwice(true); })
        << successfulRun({"white|FW: QLX_MBD07_FW402", "white|Device2:QLX_MBD07_FW402"}, true) << 1 << flashed;
    // A device that answers nothing: only the two opening requests are sent, then the open error
    // and result 0.
    QTest::newRow("silent HID device: no success, nothing sent")
        << Attach::Hid << Setup([](SimDevice &device) { device.setSilent(true); })
        << QStringList{"red|Open device error."} << 0 << Check([untouched](const SimDevice &device) {
               untouched(device);
               QCOMPARE(device.hidRequests().size(), 2);   // the id and the device value
               QVERIFY(device.reboots().isEmpty());
           });
    // Cut off while block 10 is programmed: the first block, programmed last,
    // is still erased, so the device can't start a half-written application.
    const QStringList cutOff = QStringList{"green|Erasing..."} << blockLines("Erase", kBlocks)
                               << "white|Successfully erased." << "green|Updating..." << programLines(10)
                               << "red|Device does not answer." << "red|Update failed." << "red|Please try again.";
    // After the cut, block 0's first word is still erased and bytes 1024 to 10239, blocks 1 to 9,
    // hold the image; block 10, which was cut, is not checked.
    const Check firstWordErased = [](const SimDevice &device) {
        QVERIFY(device.unplugged());
        QCOMPARE(device.flashBlock(0).left(4), QByteArray(4, char(0xFF)));
        QCOMPARE(device.flash().mid(1024, 9 * 1024), image().mid(1024, 9 * 1024));
    };
    QTest::newRow("unplugged while block 10 is programmed, over HID")
        << Attach::Hid << Setup([](SimDevice &device) { device.unplugWhenBlockIsWritten(10); })
        << (QStringList{"white|FW: QLX_MBD07_FW402", "white|Device2:QLX_MBD07_FW402", "green|Start update firmware.",
                        "white|Reboot device to bootloader mode...", "white|Successfully entered boot mode."}
            << cutOff)
        << 0 << firstWordErased;
    // The same cut over the drive, starting from a running generation-2 bootloader, so no reboot
    // lines come before it.
    QTest::newRow("unplugged while block 10 is programmed, over the drive")
        << Attach::Drive << Setup([](SimDevice &device) {
               device.setMode(SimDevice::Mode::Bootloader);
               device.unplugWhenBlockIsWritten(10);
           })
        << (QStringList{"white|FW: BOOT_QLX_M7_400", "green|Start update firmware."} << cutOff) << 0
        << firstWordErased;
    // Cut off inside block 0, after each of its pieces over HID and each of
    // its sectors over the drive, whichever order the drive takes a write's
    // sectors in: the first word, alone in the last piece, stays erased until
    // the whole block is in.
    struct CutOff {
        // how names the row, pieces is how many writes block 0 takes on that path (20 over HID, 5
        // over the drive) and lastFirst reverses the order the drive takes a write's sectors in.
        const char *how;
        Attach attach;
        int pieces;
        bool lastFirst;
    };
    // Every block except 0 is programmed before the cut, so the log runs up to Update 36 and then
    // shows the failure.
    const QStringList programmedUpToBlock0 =
        QStringList{"white|FW: BOOT_QLX_M7_400", "green|Start update firmware.", "green|Erasing..."}
        << blockLines("Erase", kBlocks) << "white|Successfully erased." << "green|Updating..."
        << blockLines("Update", kBlocks).mid(1) << "red|Device does not answer." << "red|Update failed."
        << "red|Please try again.";
    for (const CutOff &cut : {CutOff{"HID", Attach::Hid, 20, false}, CutOff{"drive", Attach::Drive, 5, false},
                              CutOff{"drive taking sectors last first", Attach::Drive, 5, true}}) {
        // One row per cut point, from after the first piece to after the last: 20 HID rows and 5
        // for each drive variant, 30 in all.
        for (int taken = 1; taken <= cut.pieces; ++taken) {
            // Only a cut after the final piece counts as the whole block being in.
            const bool whole = taken == cut.pieces;
            QTest::addRow("unplugged after piece %d of block 0, %s", taken, cut.how)
                << cut.attach << Setup([cut, taken](SimDevice &device) {
                       device.setMode(SimDevice::Mode::Bootloader);
                       device.takeSectorsOfAWriteLastFirst(cut.lastFirst);
                       device.unplugWhenBlockIsWritten(0, taken);
                   })
                << programmedUpToBlock0 << 0 << Check([whole](const SimDevice &device) {
                       QVERIFY(device.unplugged());
                       // Blocks 1 to 36 are complete in every row; only block 0 depends on the
                       // cut.
                       QCOMPARE(device.flash().mid(1024, firmwareSize - 1024), image().mid(1024));
                       if (whole)
                           QCOMPARE(device.flashBlock(0), image().left(1024));
                       else
                           QCOMPARE(device.flashBlock(0).left(4), QByteArray(4, char(0xFF)));
                   });
        }
    }
    // A piece of block 0 that did not go out keeps its first word back: an
    // unplug right after the word would otherwise leave a startable half image.
    const QStringList pieceLost = QStringList{"white|FW: BOOT_QLX_M7_400", "green|Start update firmware.",
                                              "green|Erasing..."}
                                  << blockLines("Erase", kBlocks) << "white|Successfully erased."
                                  << "green|Updating..." << blockLines("Update", kBlocks).mid(1);
    // Block 0 stays fully erased and no write ever targets APP_START, where the first word sits;
    // the unplug never fires because the run stops before the write that would trigger it.
    const Check wordKeptBack = [](const SimDevice &device) {
        QCOMPARE(device.flashBlock(0), QByteArray(1024, char(0xFF)));
        for (const SimFlashWrite &write : device.flashWrites())
            QVERIFY(write.address != APP_START);
        QVERIFY(!device.unplugged());
    };
    // A lost write into block 0 must end the run before the first word goes out, so the unplug
    // armed for that 19th write is never reached.
    QTest::newRow("a piece of block 0 goes unanswered, then the device would be unplugged, HID")
        << Attach::Hid << Setup([](SimDevice &device) {
               device.setMode(SimDevice::Mode::Bootloader);
               device.loseNextWriteIntoBlock(0);
               device.unplugWhenBlockIsWritten(0, 19);   // 18 pieces and the word
           })
        << (QStringList(pieceLost) << "red|Device does not answer." << "red|Update failed." << "red|Please try again.")
        << 0 << wordKeptBack;
    // Over the drive the lost write shows up as EIO on the command file, and that line comes
    // before the device is reported silent.
    QTest::newRow("a write of block 0 fails, then the device would be unplugged, drive")
        << Attach::Drive << Setup([](SimDevice &device) {
               device.setMode(SimDevice::Mode::Bootloader);
               device.loseNextWriteIntoBlock(0);
               device.unplugWhenBlockIsWritten(0, 1);   // the word
           })
        << (QStringList(pieceLost) << "red|%drive/CMD.CMD: " + systemText(EIO) << "red|Device does not answer."
                                   << "red|Update failed." << "red|Please try again.")
        << 0 << wordKeptBack;
    // The reply area still holds the answer to the command before: an erased
    // block's checksum, which must not pass for the next block's. What failed
    // on this side is named before the device is blamed.
    const auto driveFailsAtBlock1 = [](const QStringList &initLines, const QString &cause) {
        return QStringList(initLines) << "green|Start update firmware." << "green|Erasing..." << "white|Erase 0"
                                      << "red|" + cause << "red|Device does not answer." << "red|Erase failed."
                                      << "red|Please try again.";
    };
    // Only block 0 was erased, and nothing was programmed.
    const Check stoppedAtBlock1 = [](const SimDevice &device) {
        QCOMPARE(device.erasedAddresses(), QList<uint32_t>{APP_START});
        QVERIFY(device.flashWrites().isEmpty());
    };
    // The command file refuses writes from block 1 on, which shows as ENOSPC.
    QTest::newRow("drive takes no command for block 1, generation 2")
        << Attach::Drive << Setup([](SimDevice &device) {
               device.setMode(SimDevice::Mode::Bootloader);
               device.refuseCommandWritesFromBlock(1);
           })
        << driveFailsAtBlock1({"white|FW: BOOT_QLX_M7_400"}, "%drive/CMD.CMD: " + systemText(ENOSPC)) << 0
        << stoppedAtBlock1;
    QTest::newRow("drive takes no command for block 1, generation 3")
        << Attach::Drive << Setup([](SimDevice &device) {
               device.setGeneration(SimDevice::Generation::Gen3);
               device.setMode(SimDevice::Mode::Bootloader);
               device.refuseCommandWritesFromBlock(1);
           })
        << driveFailsAtBlock1({"white|BOOT: BOOT_QLX_M7_V002", "white|FW: BOOT_QLX_M7_V002"},
                              "%drive/CMD.CMD: " + systemText(ENOSPC))
        << 0 << stoppedAtBlock1;
    struct HostFault {
        // how names the row, fault is the simulated drive fault, and file and error give the file
        // name and errno that must appear in the red line; only the reply read failure names
        // K-DRIVER.DMP.
        const char *how;
        SimDevice::DriveFault fault;
        const char *file;
        int error;
    };
    // Four host-side failures from block 1 on; each must stop the erase pass with the same lines
    // as a refused command, differing only in the file and errno.
    for (const HostFault &host : {HostFault{"read-only", SimDevice::DriveFault::ReadOnly, "CMD.CMD", EROFS},
                                  HostFault{"failing write", SimDevice::DriveFault::WriteError, "CMD.CMD", EIO},
                                  HostFault{"failing flush", SimDevice::DriveFault::SyncError, "CMD.CMD", EIO},
                                  HostFault{"unreadable reply", SimDevice::DriveFault::ReplyReadError,
                                            "K-DRIVER.DMP", EIO}}) {
        QTest::addRow("drive from block 1 on: %s", host.how)
            << Attach::Drive << Setup([host](SimDevice &device) {
                   device.setMode(SimDevice::Mode::Bootloader);
                   device.failDriveFromBlock(1, host.fault);
               })
            << driveFailsAtBlock1({"white|FW: BOOT_QLX_M7_400"},
                                  QStringLiteral("%drive/%1: ").arg(host.file) + systemText(host.error))
            << 0 << Check([host](const SimDevice &device) {
                   // A flush that fails after the write got through to the device
                   // is still a command that can't be relied on.
                   QCOMPARE(device.erasedAddresses().first(), APP_START);
                   QVERIFY(device.flashWrites().isEmpty());
                   QCOMPARE(device.driveFault(), host.fault);
               });
    }
    // Over HID, empty reports from block 1 on also stop the erase pass, though the device did
    // erase block 1.
    QTest::newRow("empty HID reports from block 1 on")
        << Attach::Hid << Setup([](SimDevice &device) {
               device.setMode(SimDevice::Mode::Bootloader);
               device.answerEmptyFromBlock(1);
           })
        << driveFailsAtBlock1({"white|FW: BOOT_QLX_M7_400"}, "%hid: Empty report") << 0
        << Check([](const SimDevice &device) {
               // The device still carried the erase out; only its answers are empty.
               QCOMPARE(device.erasedAddresses(), (QList<uint32_t>{APP_START, APP_START + 1024}));
               QVERIFY(device.flashWrites().isEmpty());
           });
    // Without the device value every block would go out masked with zeros and
    // fail its checksum, after the erase: nothing may be erased.
    const Check neverErased = [untouched](const SimDevice &device) {
        untouched(device);
        QCOMPARE(device.mode(), SimDevice::Mode::Bootloader);
    };
    // An application that never answers the device-value request fails right after the id line,
    // and no reboot is requested.
    QTest::newRow("application over HID does not answer the device value")
        << Attach::Hid << Setup([](SimDevice &device) {
               device.leaveRequestUnanswered(CMD_GET_MASK, SimDevice::Mode::Application);
           })
        << QStringList{"white|FW: QLX_MBD07_FW402", "red|Device does not answer."} << 0
        << Check([untouched](const SimDevice &device) {
               untouched(device);
               QVERIFY(device.reboots().isEmpty());
           });
    // The application answers, but the bootloader it reboots into does not, so the failure comes
    // after the reboot lines and the device stays in its bootloader.
    QTest::newRow("bootloader over HID does not answer the device value")
        << Attach::Hid << Setup([](SimDevice &device) {
               device.leaveRequestUnanswered(CMD_GET_MASK, SimDevice::Mode::Bootloader);
           })
        << confirmationFails("red|Device does not answer.") << 0 << neverErased;
    QTest::newRow("running bootloader over HID does not answer the device value")
        << Attach::Hid << Setup([](SimDevice &device) {
               device.setMode(SimDevice::Mode::Bootloader);
               device.leaveRequestUnanswered(CMD_GET_MASK, SimDevice::Mode::Bootloader);
           })
        << QStringList{"white|FW: BOOT_QLX_M7_400", "red|Device does not answer."} << 0 << neverErased;
    // The reply file can't be opened after the next command, so reading the device value fails
    // with EIO on K-DRIVER.DMP before any erase.
    QTest::newRow("bootloader over the drive whose reply area can't be read")
        << Attach::Drive << Setup([](SimDevice &device) {
               device.setMode(SimDevice::Mode::Bootloader);
               device.loseDriveFileAfterNextCommand(SimDevice::DriveFileLoss::OpenFails);
           })
        << QStringList{"white|FW: BOOT_QLX_M7_400", "red|%drive/K-DRIVER.DMP: " + systemText(EIO),
                       "red|Device does not answer."}
        << 0 << neverErased;
    // With nothing attached the run fails to open, and there is no device state worth checking.
    QTest::newRow("no device: no success")
        << Attach::Nothing << Setup([](SimDevice &) {}) << QStringList{"red|Open device error."} << 0
        << Check([](const SimDevice &) {});
}

void TestFirmwareUpdate::wholeUpdate()
{
    QFETCH(Attach, attach);
    QFETCH(Setup, setup);
    QFETCH(QStringList, lines);
    QFETCH(int, result);
    QFETCH(Check, check);

    SimDevice device;
    // Every row starts from kMask; Setup runs afterwards, so a row can replace it, as the
    // generation-3 rows do.
    device.setMask(kMask);
    setup(device);
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    ATTACH_DEVICE(machine, device, attach);
    const UpdateRun run = runWholeUpdate(device);
    QVERIFY(run.ended);

    // %crc becomes block 5's checksum cut to 16 bits and padded to 4 hex digits, to match the
    // generation-2 reply line; it is read after the run, from the damaged block.
    lines.replaceInStrings(QStringLiteral("%crc"),
                           QStringLiteral("%1").arg(device.blockChecksum(5) & 0xFFFF, 4, 16, QLatin1Char('0')));
    // %drive is the mount's canonical path, with links resolved, as the expected red lines carry
    // it.
    lines.replaceInStrings(QStringLiteral("%drive"), QFileInfo(machine.path("mnt/drive0")).canonicalFilePath());
    lines.replaceInStrings(QStringLiteral("%hid"), machine.path("dev/hidraw0"));
    QCOMPARE(run.lines, lines);
    // Exactly one error signal must have been emitted, and it must carry the row's result.
    QCOMPARE(run.results, QList<int>{result});
    check(device);
}

void TestFirmwareUpdate::cutsInsideTheFirstBlock_data()
{
    QTest::addColumn<Attach>("attach");
    // The HID path, and the drive path taking a write's sectors in either order.
    QTest::addColumn<bool>("lastFirst");
    QTest::newRow("HID") << Attach::Hid << false;
    QTest::newRow("drive") << Attach::Drive << false;
    QTest::newRow("drive taking sectors last first") << Attach::Drive << true;
}

// The device programs word by word. Whatever word the power goes at, also
// inside the last pieces of block 0, the block's first word is erased unless
// the whole block is in: the bootloader never starts half an application.
void TestFirmwareUpdate::cutsInsideTheFirstBlock()
{
    QFETCH(Attach, attach);
    QFETCH(bool, lastFirst);
    SimDevice device;
    device.setMode(SimDevice::Mode::Bootloader);
    device.setMask(kMask);
    device.takeSectorsOfAWriteLastFirst(lastFirst);
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    ATTACH_DEVICE(machine, device, attach);
    const QByteArray wanted = image().left(1024);
    // 256 words of four bytes make up the 1024-byte block.
    constexpr int kWords = 256;
    // words runs from 0 to 256 inclusive, 257 cuts in all; only the last, after the final word,
    // must leave the whole block in.
    for (int words = 0; words <= kWords; ++words) {
        // Each round restores a blank block 0 and plugs the device back in before arming the next
        // cut.
        device.setFlashBlock(0, QByteArray(1024, char(0xFF)));
        device.plugBackIn();
        device.unplugInsideBlock(0, words);
        QVERIFY(openDevice());
        // Programs block 0 directly with the generation-2 routine; its return value is ignored,
        // and only the flash afterwards is checked.
        bootGen2Block(0, nullptr, kUpdateProgramBlock);
        const QByteArray block = device.flashBlock(0);
        if (words < kWords)
            QVERIFY2(block.left(4) == QByteArray(4, char(0xFF)), qPrintable(QString("cut after %1 words").arg(words)));
        else
            QCOMPARE(block, wanted);
        // Every word programmed is the image's own.
        for (int at = 4; at < 1024; ++at)
            QVERIFY(block[at] == char(0xFF) || block[at] == wanted[at]);
    }
}

void TestFirmwareUpdate::foreignDriveIsLeftAlone_data()
{
    // Whether the stick already holds a 700-byte file named CMD.CMD, the same name as the command
    // file on the drive path.
    QTest::addColumn<bool>("ownCommandFile");
    QTest::newRow("a stick that holds a CMD.CMD of its own") << true;
    QTest::newRow("a stick without one") << false;
}

// Info before the dumper is plugged in searches the drives and finds a stick
// that is not the device's; Update over HID then must not write into it.
void TestFirmwareUpdate::foreignDriveIsLeftAlone()
{
    QFETCH(bool, ownCommandFile);
    SimDevice device;
    device.setMask(kMask);
    SimEnvironment machine;
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    // A removable folder drive with a file of the user's, snapshotted before anything runs.
    const FakeLinuxMachine::FolderDrive stick = machine.addFolderDrive(FakeLinuxMachine::DriveKind::Removable);
    QVERIFY(!stick.root.isEmpty());
    QVERIFY(writeFile(stick.root + "notes.txt", "the user's own"));
    if (ownCommandFile)
        QVERIFY(writeFile(stick.root + "CMD.CMD", QByteArray(700, 'u')));
    const auto before = folderContent(stick.root);

    // openDevice fails because no device is attached yet, but it records the stick as the drive
    // root, as the next line checks.
    QVERIFY(!openDevice());
    QCOMPARE(QString::fromStdU16String(boundedString(deviceState.driveRoot)), stick.root);
    // The device is attached only now, and only over HID.
    machine.attachHid(device);
    const UpdateRun run = runWholeUpdate(device);
    QVERIFY(run.ended);
    // The update must still succeed over HID with the full image flashed.
    QCOMPARE(run.results, QList<int>{1});
    QCOMPARE(device.flash().left(firmwareSize), image());
    // The stick's files, folders and bytes must be exactly as before, and the drive counter must
    // still read zero.
    QCOMPARE(folderContent(stick.root), before);
    QCOMPARE(device.drive0ACount(), 0);
}

// QTEST_MAIN supplies main, which creates the application object and runs the private slots in the
// order they are declared.
QTEST_MAIN(TestFirmwareUpdate)
#include "test_firmware_update.moc"

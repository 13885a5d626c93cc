// The HID channel against the kernel's own hid-generic and hidraw drivers: the
// simulated dumper is a uhid device, and the device link and the update engine
// find and drive it through the real /sys/class/hidraw and /dev/hidrawN with
// the Linux layer at its defaults but one. Runs as /init's program in a qemu
// guest (run-guest.sh).
//
// Software emulation on a loaded machine can leave the guest's threads
// unscheduled for longer than the program's 100 ms time-out, so the link waits
// a patient time-out here; only the cases that test timing (silence, a late
// answer) put the program's own back for the transfers they time.

#include "device/device_commands.h"
#include "device/device_open.h"
#include "device/device_state.h"
#include "device/firmware_update.h"
#include "device/hid_channel.h"
#include "device/platform/linux_config.h"
#include "operations/update_engine.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_uhid.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/case_runner.h"
#include "tests/support/device_value.h"
#include "tests/support/fake_clock.h"
#include "tests/support/requests.h"
#include "tests/support/value_in_force.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// How the failure lines show the Qt values the cases compare.
namespace doctest {
template <>
struct StringMaker<QString> {
    static String convert(const QString &value) { return ('"' + value.toStdString() + '"').c_str(); }
};
template <>
struct StringMaker<QStringList> {
    static String convert(const QStringList &value) { return StringMaker<QString>::convert(value.join(' ')); }
};
template <>
struct StringMaker<QByteArray> {
    static String convert(const QByteArray &value)
    {
        const std::string text = value.size() <= 80 ? value.toHex().toStdString()
                                                    : std::to_string(value.size()) + " bytes, "
                                                          + value.left(16).toHex().toStdString() + "...";
        return text.c_str();
    }
};
} // namespace doctest

namespace {

constexpr uint8_t kGetId = 0x11;
constexpr uint8_t kGetMask = 0x10;
// Software emulation runs the guest's threads slowly; real time runs on.
constexpr int kEventWaitMs = 10000;
// What the link waits for an answer that will come; reached only on a fault.
constexpr int kPatientTimeOutMs = 10000;
// How far past its time-out a timed wait may end, and how much later than the
// time-out the late answer comes: far beyond what a loaded machine adds, and
// far below the patient time-out.
constexpr int kWaitSlackMs = 1500;
constexpr int kLateByMs = 1500;

int patientWait(int, int timeoutMs) { return std::max(timeoutMs, kPatientTimeOutMs); }

// While one lives, the link waits the program's own time-out.
struct ProgramTimeOut : ValueInForce<std::function<int(int, int)>> {
    ProgramTimeOut() : ValueInForce(platform::linuxConfig().hidWaitMs, nullptr) {}
};

// The device of a table row, with the cases' device value.
void playing(SimDevice &device, SimDevice::Generation generation, SimDevice::Mode mode)
{
    device.setGeneration(generation);
    device.setMode(mode);
    device.setMask(kMask);
}

QByteArray bytes(const uint8_t *data, int size) { return QByteArray(reinterpret_cast<const char *>(data), size); }

QByteArray image() { return QByteArray(reinterpret_cast<const char *>(firmwareImage), firmwareSize); }


// One request and the reply read for it, both over the channel.
QByteArray ask(uint8_t command)
{
    const QByteArray out = hidRequest(command);
    uint8_t reply[64] = {};
    hidWrite(0, reinterpret_cast<const uint8_t *>(out.constData()), 64, kHidTimeoutMs);
    hidRead(0, reply, 64, kHidTimeoutMs);
    return bytes(reply, 64);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs = kEventWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QString deviceId() { return QString::fromUtf16(deviceState.deviceId); }

#define CREATE(hid)                                                                                               \
    do {                                                                                                          \
        QString why_;                                                                                             \
        REQUIRE_MESSAGE((hid).create(&why_), why_.toStdString());                                                    \
    } while (false)

// The hidraw nodes this process has open now.
QStringList openNodes()
{
    QStringList nodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (target.startsWith(QLatin1String("/dev/hidraw")))
            nodes << target.mid(5);
    }
    nodes.sort();
    return nodes;
}

// ---- cases ------------------------------------------------------------------------

// The decoy is created first, so it is hidraw0 and comes first in every
// enumeration: only the filters can pass it over. Whether a node is open is
// asked of /proc, not of uhid: the kernel's keyboard handler holds the decoy
// open (and sets its LEDs) all along.
TEST_CASE("enumerationAmongOtherHidDevices")
{
    SimUhid decoy(nullptr, SimUhid::keyboard());
    SimDevice device;
    SimUhid dumper(&device);
    CREATE(decoy);
    CREATE(dumper);
    const QStringList both = QStringList{decoy.hidrawName(), dumper.hidrawName()};

    REQUIRE_EQ(hidOpen(8, -1, -1, -1, -1), 2);
    REQUIRE_EQ(openNodes(), both);

    // The ids from the kernel's uevent ...
    REQUIRE_EQ(hidOpen(1, kDumperVendorId, kDumperProductId, -1, -1), 1);
    REQUIRE_EQ(openNodes(), QStringList{dumper.hidrawName()});
    REQUIRE_EQ(ask(kGetId).left(16), QByteArray("QLX_MBD07_FW402\0", 16));

    // ... and the usage from its report descriptor.
    REQUIRE_EQ(hidOpen(1, -1, -1, 0xFF00, 1), 1);
    REQUIRE_EQ(openNodes(), QStringList{dumper.hidrawName()});
    REQUIRE_EQ(ask(kGetId).left(16), QByteArray("QLX_MBD07_FW402\0", 16));

    REQUIRE_EQ(hidOpen(1, -1, -1, 0x0001, 0x0006), 1);
    REQUIRE_EQ(openNodes(), QStringList{decoy.hidrawName()});

    REQUIRE_EQ(hidOpen(1, kDumperVendorId, kDumperProductId, 0x0001, 0x0006), 0);
    REQUIRE_EQ(openNodes(), QStringList());
}

TEST_CASE("identification")
{
    struct Row {
        const char *name;
        SimDevice::Generation generation;
        SimDevice::Mode mode;
        QString id;
        int bootMode;
    };
    const Row rows[] = {
        {"application", SimDevice::Generation::Gen2, SimDevice::Mode::Application, "QLX_MBD07_FW402", 0},
        {"bootloader 2", SimDevice::Generation::Gen2, SimDevice::Mode::Bootloader, "BOOT_QLX_M7_400", 1},
        {"bootloader 3", SimDevice::Generation::Gen3, SimDevice::Mode::Bootloader, "BOOT_QLX_M7_V002", 1},
    };
    for (const Row &row : rows) {
        INFO(row.name);
        SimDevice device;
        playing(device, row.generation, row.mode);
        SimUhid hid(&device);
        CREATE(hid);

        REQUIRE(openDevice());
        REQUIRE_EQ(int(deviceState.useHid), 1);
        REQUIRE_EQ(deviceId(), row.id);
        REQUIRE_EQ(int(deviceState.inBootMode), row.bootMode);
        REQUIRE_EQ(bytes(deviceState.deviceMask, 8), valueBytes());

        // On the device's side of the kernel: report ID 0, then the payload.
        const QList<QByteArray> wire = hid.outputReports();
        REQUIRE_EQ(wire.size(), 2);
        REQUIRE_EQ(wire[0], QByteArray(1, '\0') + hidRequest(kGetId));
        REQUIRE_EQ(wire[1], QByteArray(1, '\0') + hidRequest(kGetMask));
        REQUIRE(hid.malformedReports().isEmpty());
    }
}

TEST_CASE("silentDevice")
{
    const ProgramTimeOut inForce;
    SimDevice device;
    device.setSilent(true);
    SimUhid hid(&device);
    CREATE(hid);

    bool opened = false;
    REQUIRE_EQ(stdoutOf([&] { opened = openDevice(); }), QString());
    REQUIRE(opened);
    REQUIRE_EQ(deviceId(), QString());
    REQUIRE_EQ(bytes(deviceState.deviceMask, 8), QByteArray(8, '\0'));

    // hidraw takes a write at once, answered or not; the read waits its time.
    const QByteArray out = hidRequest(kGetId);
    uint8_t reply[64] = {};
    QElapsedTimer timer;
    timer.start();
    int32_t written = -2;
    int32_t read = -2;
    const QString printed = stdoutOf([&] {
        written = hidWrite(0, reinterpret_cast<const uint8_t *>(out.constData()), 64, kHidTimeoutMs);
        timer.restart();
        read = hidRead(0, reply, 64, kHidTimeoutMs);
    });
    const qint64 waited = timer.elapsed();
    REQUIRE_EQ(written, 64);
    REQUIRE_EQ(read, 0);
    REQUIRE_EQ(printed, QString());
    REQUIRE(waited >= kHidTimeoutMs);
    REQUIRE(waited < kHidTimeoutMs + kWaitSlackMs);
}

// hidraw keeps every input report in the open file's queue until it is read,
// so an answer that comes after its read gave up is still there when the next
// request goes out; that request must drop it first.
TEST_CASE("lateAnswerIsNotTakenForTheNext")
{
    SimDevice device;
    device.setMask(kMask);
    SimUhid hid(&device);
    CREATE(hid);
    REQUIRE(openDevice());
    // A second reader of the node: the kernel queues each report for every
    // open file, so this one shows when the late answer has landed.
    const int watcher = ::open(qPrintable("/dev/" + hid.hidrawName()), O_RDONLY | O_CLOEXEC);
    REQUIRE(watcher >= 0);

    hid.delayNextAnswer(kHidTimeoutMs + kLateByMs);
    const QByteArray getId = hidRequest(kGetId);
    uint8_t reply[64] = {};
    {
        const ProgramTimeOut inForce;
        REQUIRE_EQ(hidWrite(0, reinterpret_cast<const uint8_t *>(getId.constData()), 64, kHidTimeoutMs), 64);
        REQUIRE_EQ(hidRead(0, reply, 64, kHidTimeoutMs), 0);
    }
    pollfd landed{watcher, POLLIN, 0};
    const int ready = ::poll(&landed, 1, kEventWaitMs);
    ::close(watcher);
    REQUIRE_EQ(ready, 1);

    REQUIRE_EQ(ask(kGetMask).left(8), valueBytes());
    const ProgramTimeOut inForce;
    REQUIRE_EQ(hidRead(0, reply, 64, kHidTimeoutMs), 0);
}

TEST_CASE("unplug")
{
    SimDevice device;
    device.setSilent(true);   // the read waits until the unplug ends it
    SimUhid hid(&device);
    CREATE(hid);
    REQUIRE_EQ(hidOpen(1, kDumperVendorId, kDumperProductId, -1, -1), 1);
    // A second file of its own, to see what the kernel itself says.
    const int raw = ::open(qPrintable("/dev/" + hid.hidrawName()), O_RDWR | O_CLOEXEC);
    REQUIRE(raw >= 0);

    uint8_t buffer[65] = {};
    int32_t result = -2;
    QElapsedTimer timer;
    timer.start();
    std::thread unplugger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hid.destroy();
    });
    QString printed = stdoutOf([&] { result = hidRead(0, buffer, 64, 6 * kEventWaitMs); });
    unplugger.join();
    REQUIRE_EQ(result, -1);
    REQUIRE_EQ(printed, QString("err 5: Input/output error\n"));
    REQUIRE(timer.elapsed() < kEventWaitMs);

    printed = stdoutOf([&] { result = hidWrite(0, buffer, 64, kHidTimeoutMs); });
    REQUIRE_EQ(result, -1);
    REQUIRE_EQ(printed, QString("err 19: No such device\n"));

    // The kernel's own answers, which those lines follow: no POLLIN, reads
    // fail with EIO and writes with ENODEV.
    pollfd entry{raw, POLLIN | POLLOUT, 0};
    REQUIRE_EQ(::poll(&entry, 1, 0), 1);
    REQUIRE_EQ(int(entry.revents), int(POLLOUT | POLLERR | POLLHUP));
    errno = 0;
    REQUIRE_EQ(::read(raw, buffer, 65), ssize_t(-1));
    REQUIRE_EQ(errno, EIO);
    errno = 0;
    REQUIRE_EQ(::write(raw, buffer, 65), ssize_t(-1));
    REQUIRE_EQ(errno, ENODEV);
    ::close(raw);

    REQUIRE(waitFor([] { return hidOpen(1, kDumperVendorId, kDumperProductId, -1, -1) == 0; }));
}

TEST_CASE("deviceCommands")
{
    struct Row {
        const char *name;
        SimDevice::Generation generation;
        uint32_t erased;
        uint32_t written;   // the checksum of block 1 once programmed
    };
    const Row rows[] = {
        {"bootloader 2", SimDevice::Generation::Gen2, ERASED_CRC16, firmwareCrc16[1]},
        {"bootloader 3", SimDevice::Generation::Gen3, ERASED_CRC32, firmwareCrc32[1]},
    };
    const uint32_t address = APP_START + 1024;
    for (const Row &row : rows) {
        INFO(row.name);
        SimDevice device;
        playing(device, row.generation, SimDevice::Mode::Bootloader);
        SimUhid hid(&device);
        CREATE(hid);
        REQUIRE(openDevice());
        hid.clearRecords();

        REQUIRE_EQ(cmdEraseBlock(address), 1u);
        REQUIRE_EQ(device.erasedAddresses().size(), 1);
        REQUIRE_EQ(device.erasedAddresses().value(0), address);
        REQUIRE_EQ(cmdBlockCrc(address), row.erased);

        const QByteArray block = masked(image().mid(1024, 1024), 1024);
        REQUIRE_EQ(cmdWriteData(address, reinterpret_cast<const uint8_t *>(block.constData()), 1024), 1u);
        REQUIRE_EQ(device.flashBlock(1), image().mid(1024, 1024));
        REQUIRE_EQ(cmdBlockCrc(address), row.written);

        REQUIRE_EQ(cmdReboot(0), 1u);
        REQUIRE(waitFor([&] { return device.mode() == SimDevice::Mode::Application; }));
        // erase, checksum, 19 pieces, checksum, reboot: each 65 bytes behind ID 0
        REQUIRE(hid.malformedReports().isEmpty());
        REQUIRE_EQ(hid.outputReports().size(), 23);
    }
}

// The engine's signals as log lines, coloured as the view would show them.
class RecordedRun final : public RunReporter {
public:
    QStringList lines;
    int result = -1;

    void msg(const QString &text) override { lines << "white|" + text; }
    void ok(const QString &text) override { lines << "green|" + text; }
    void err(const QString &text) override { lines << "red|" + text; }
    void setProgress(int, int) override {}
    void finished(int value) override { result = value; }
    QString translate(const char *text) const override { return QString::fromUtf8(text); }
};

// The update engine with the "FC" routines, as UpdateThread runs them; the
// lines the device link prints on standard output come back in `printed`.
// The reboot wait belongs to the engine, not to the kernel: on the fake clock
// the ten seconds pass at once. The simulated device is in its bootloader as
// soon as it has taken the reboot.
RecordedRun runUpdate(QString &printed)
{
    RecordedRun run;
    std::atomic<int32_t> stop{0};
    RunContext context{run, stop};
    const fake_clock::Installed clock;
    printed = stdoutOf([&] { runUpdateEngine(UpdateJob{fcUpdateInit, fcUpdateBlock}, context); });
    return run;
}

// The guest writes the placeholder image, which Update does only in a tree
// configured with DUMPER_UPDATE_WITH_PLACEHOLDER=ON, as ./test configures it.
bool updatesWithPlaceholder() { return !firmwareIsPlaceholder || placeholderUpdatesAllowed; }
const char *const kPlaceholderRefused = "this tree refuses to update with the placeholder image: configure it "
                                        "with -DDUMPER_UPDATE_WITH_PLACEHOLDER=ON, as ./test does";

TEST_CASE("wholeUpdate")
{
    REQUIRE_MESSAGE(updatesWithPlaceholder(), kPlaceholderRefused);
    struct Row {
        const char *name;
        SimDevice::Generation generation;
        SimDevice::Mode mode;
    };
    const Row rows[] = {
        {"from the application", SimDevice::Generation::Gen2, SimDevice::Mode::Application},
        {"from bootloader 2", SimDevice::Generation::Gen2, SimDevice::Mode::Bootloader},
        {"from bootloader 3", SimDevice::Generation::Gen3, SimDevice::Mode::Bootloader},
    };
    for (const Row &row : rows) {
        INFO(row.name);
        SimDevice device;
        playing(device, row.generation, row.mode);
        SimUhid hid(&device);
        CREATE(hid);

        QString printed;
        const RecordedRun run = runUpdate(printed);
        REQUIRE_EQ(run.result, 1);
        REQUIRE_EQ(run.lines.value(run.lines.size() - 1), QString("white|Successfully updated."));
        REQUIRE_EQ(printed, QString());
        REQUIRE(waitFor([&] { return device.mode() == SimDevice::Mode::Application; }));
        REQUIRE_EQ(device.flash().left(firmwareSize), image());
        REQUIRE(hid.malformedReports().isEmpty());
    }
}

// The device drops off the bus while block 10 is programmed: the kernel's
// errors reach the console, the run fails, and the first block, programmed
// last, is still erased, so no half-written application would start.
TEST_CASE("updateCutOffByUnplug")
{
    REQUIRE_MESSAGE(updatesWithPlaceholder(), kPlaceholderRefused);
    SimDevice device;
    device.setMask(kMask);
    device.unplugWhenBlockIsWritten(10);
    SimUhid hid(&device);
    CREATE(hid);

    QString printed;
    const RecordedRun run = runUpdate(printed);
    REQUIRE_EQ(run.result, 0);
    REQUIRE(run.lines.contains("red|Update failed."));
    REQUIRE(printed.contains("err 5: Input/output error\n"));
    REQUIRE(printed.contains("err 19: No such device\n"));
    REQUIRE_EQ(device.flashBlock(0), QByteArray(1024, char(0xFF)));
    REQUIRE_EQ(device.flash().mid(1024, 9 * 1024), image().mid(1024, 9 * 1024));
}

// Cut off inside block 0, which goes last with its first word alone in the
// last of its 20 pieces: after one of them the first word is still erased;
// after all of them the whole image is in, though no checksum confirms it.
TEST_CASE("updateCutOffInsideTheFirstBlock")
{
    REQUIRE_MESSAGE(updatesWithPlaceholder(), kPlaceholderRefused);
    for (const int taken : {1, 20}) {
        INFO((taken == 1 ? "after one of its pieces" : "after all of them"));
        SimDevice device;
        playing(device, SimDevice::Generation::Gen2, SimDevice::Mode::Bootloader);
        device.unplugWhenBlockIsWritten(0, taken);
        SimUhid hid(&device);
        CREATE(hid);

        QString printed;
        const RecordedRun run = runUpdate(printed);
        REQUIRE_EQ(run.result, 0);
        // Every other block checked out; block 0's checksum never came.
        REQUIRE(run.lines.contains("white|Update 36"));
        REQUIRE(!run.lines.contains("white|Update 0"));
        REQUIRE(run.lines.contains("red|Update failed."));
        REQUIRE(device.unplugged());
        REQUIRE_EQ(device.flash().mid(1024, firmwareSize - 1024), image().mid(1024));
        if (taken == 20)
            REQUIRE_EQ(device.flashBlock(0), image().left(1024));
        else
            REQUIRE_EQ(device.flashBlock(0).left(4), QByteArray(4, char(0xFF)));
    }
}

} // namespace

// No working folder is needed: with an empty drive root both cmdDrive0A and
// writeCommandSectors refuse to write, so no relative CMD.CMD is ever made.
int main()
{
    platform::linuxConfig().hidWaitMs = patientWait;
    return cases::runAll();
}

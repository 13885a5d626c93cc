// The Linux platform layer: its parsers on canned sysfs and procfs texts, and
// its I/O on the fake machine, whose hidraw nodes are socket pairs, and what
// Info and Update make of a node that may not be opened.

#include "device/device_info.h"
#include "device/device_state.h"
#include "device/firmware_update.h"
#include "device/platform/linux_config.h"
#include "device/platform/linux_parsers.h"
#include "device/platform/platform.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/drive_roots.h"
#include "tests/support/fake_linux_machine.h"
#include "tests/support/files.h"
#include "tests/support/placeholder_updates.h"
#include "tests/support/missing_part.h"
#include "tests/support/published_log.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace platform;

Q_DECLARE_METATYPE(std::string)

namespace {

// A mouse and a keyboard behind report IDs 1 and 2.
const QByteArray kNumberedDescriptor = QByteArray::fromHex(
    "05010902a101" "8501" "0901" "19012903" "15002501" "95037501" "8102" "c0"   // mouse, report ID 1
    "05010906a101" "8502" "0507" "15002501" "7508" "9506" "8100" "c0");        // keyboard, report ID 2

// Builds a uevent text in sysfs form whose HID_ID line carries `ids` as given. For example,
// "0003:00000483:00005750" goes between the DRIVER and HID_NAME lines, and HID_UNIQ is left empty.
QByteArray hidUevent(const char *ids)
{
    return QByteArray("DRIVER=hid-generic\nHID_ID=") + ids + "\nHID_NAME=Some device\nHID_UNIQ=\n";
}

// The platform layer takes paths as UTF-16, so each machine path passes through here first.
std::u16string u16(const QString &text) { return text.toStdU16String(); }

// Builds one mountinfo line with mount ID `id`, parent 1, root "/", and the mount point as already
// escaped, with an optional field before the "-" separator. For example, mountLine(2, "8:65",
// "/media/USB\\040STICK") gives "2 1 8:65 / /media/USB\040STICK rw,relatime shared:1 - vfat
// /dev/sdx rw" and a new line.
QString mountLine(int id, const char *majorMinor, const QByteArray &escapedMountPoint)
{
    return QStringLiteral("%1 1 %2 / %3 rw,relatime shared:1 - vfat /dev/sdx rw\n")
        .arg(id)
        .arg(QLatin1String(majorMinor), QString::fromUtf8(escapedMountPoint));
}

// Counts the opens of one file from here on, as inotify tells them; -1 when
// the file can't be watched. Closes are watched too: inotify merges an event
// with an identical one still queued, so open after open would count once.
class OpenCounter {
public:
    // The descriptor is non-blocking, so opens() stops reading once the queue is empty. If the
    // watch can't be added, the descriptor is closed at once and -1 marks it, which makes opens()
    // answer -1.
    explicit OpenCounter(const QString &path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE_NOWRITE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenCounter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Copying is forbidden because two copies would each close the same inotify descriptor.
    OpenCounter(const OpenCounter &) = delete;
    OpenCounter &operator=(const OpenCounter &) = delete;

    // Drains every queued event and counts only those carrying IN_OPEN; closes are read and
    // dropped. Events read are gone, so a later call counts only opens since this one. On an empty
    // queue the non-blocking read fails with EAGAIN, which ends the loop.
    int opens()
    {
        if (fd_ < 0)
            return -1;
        int count = 0;
        // Events are cast in place, so the buffer needs inotify_event's alignment. Each read
        // returns whole events only.
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                count += (event->mask & IN_OPEN) ? 1 : 0;
                // Each record is the fixed header plus `len` bytes of name. For a watch on a file
                // rather than a folder, `len` is 0.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    // The inotify descriptor, or -1 when there is nothing to read.
    int fd_;
};

} // namespace

// Each private slot is run by QtTest as a test. A slot with the same name plus "_data" supplies
// its rows, which the test reads through QFETCH and QTEST.
class TestPlatformLinux : public QObject {
    Q_OBJECT

private slots:
    // ---- parsers ----------------------------------------------------------------

    void hidrawNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("index");
        // Only "hidraw" followed by digits alone is valid. The index is the decimal number after
        // it, so "hidraw10" gives 10.
        QTest::newRow("first") << "hidraw0" << true << 0u;
        QTest::newRow("two digits") << "hidraw10" << true << 10u;
        QTest::newRow("no number") << "hidraw" << false << 0u;
        QTest::newRow("trailing letter") << "hidraw1a" << false << 0u;
        QTest::newRow("other class") << "event3" << false << 0u;
    }
    void hidrawNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        // Starts at 0, so rows that fail to parse are checked against 0 as well. A failed parse
        // must therefore leave the index at 0.
        unsigned index = 0;
        QCOMPARE(parse::hidrawIndex(name.toStdString(), index), valid);
        QTEST(uint(index), "index");
    }

    void uevents_data()
    {
        QTest::addColumn<QByteArray>("uevent");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        // The three colon-separated hex fields are bus, vendor and product. The vendor and product
        // are taken from the second and third fields.
        QTest::newRow("dumper") << hidUevent("0003:00000483:00005750") << true << 0x0483 << 0x5750;
        QTest::newRow("lower-case hex") << hidUevent("0003:0000046d:0000c52b") << true << 0x046D << 0xC52B;
        QTest::newRow("no HID_ID") << QByteArray("DRIVER=hid-generic\nHID_NAME=x\n") << false << 0 << 0;
        QTest::newRow("one field short") << hidUevent("0003:00000483") << false << 0 << 0;
        QTest::newRow("not hex") << hidUevent("0003:0000048g:00005750") << false << 0 << 0;
        // 0x00010483 does not fit in 16 bits. The row expects a rejection rather than the low half
        // 0x0483.
        QTest::newRow("vendor past 16 bits") << hidUevent("0003:00010483:00005750") << false << 0 << 0;
    }
    void uevents()
    {
        QFETCH(QByteArray, uevent);
        QFETCH(bool, found);
        uint16_t vendor = 0, product = 0;
        QCOMPARE(parse::hidUeventIds(uevent.toStdString(), vendor, product), found);
        // After a failed parse, the outputs are not checked at all.
        if (found) {
            QTEST(int(vendor), "vendor");
            QTEST(int(product), "product");
        }
    }

    void reportDescriptors_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<bool>("application");
        QTest::addColumn<int>("usagePage");
        QTest::addColumn<int>("usage");
        QTest::addColumn<bool>("numbered");
        QTest::newRow("dumper") << kDumperReportDescriptor << true << 0xFF00 << 1 << false;
        // The descriptor with report ID items must set numberedReports. The page and usage
        // expected here are 0x01 and 0x02.
        QTest::newRow("report ids") << kNumberedDescriptor << true << 0x01 << 0x02 << true;
        // Four-byte usage: the page in its high half wins over the global one.
        QTest::newRow("extended usage") << QByteArray::fromHex("05010b01000c00a101c0") << true << 0x0C << 1 << false;
        // The usage of a collection is the first local usage before it.
        QTest::newRow("two usages") << QByteArray::fromHex("0600ff09050906a101c0") << true << 0xFF00 << 5 << false;
        // A physical collection first; the application one after it counts.
        QTest::newRow("physical first") << QByteArray::fromHex("05010901a100c005020904a101c0") << true << 0x02 << 4
                                        << false;
        // A long item is stepped over whole.
        QTest::newRow("long item") << QByteArray::fromHex("fe02100a0b0600ff0907a101c0") << true << 0xFF00 << 7
                                   << false;
        // Push and Pop keep the usage page.
        QTest::newRow("push pop") << QByteArray::fromHex("0600ffa40501b40903a101c0") << true << 0xFF00 << 3 << false;
        // Usage items without any collection leave hasApplication false, and page and usage stay
        // 0.
        QTest::newRow("no collection") << QByteArray::fromHex("0600ff0901") << false << 0 << 0 << false;
        // A cut item ends the descriptor; what came before still counts.
        QTest::newRow("cut item") << QByteArray::fromHex("0600ff85") << false << 0 << 0 << false;
        // With no bytes, every field of the summary keeps its zero value.
        QTest::newRow("empty") << QByteArray() << false << 0 << 0 << false;
    }
    void reportDescriptors()
    {
        QFETCH(QByteArray, descriptor);
        // The parser gets a raw pointer and a length, so the empty row hands it a size of 0.
        const auto summary = parse::summariseReportDescriptor(reinterpret_cast<const uint8_t *>(descriptor.constData()),
                                                              size_t(descriptor.size()));
        QTEST(summary.hasApplication, "application");
        QTEST(int(summary.usagePage), "usagePage");
        QTEST(int(summary.usage), "usage");
        QTEST(summary.numberedReports, "numbered");
    }

    void mountInfoLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("major");
        QTest::addColumn<uint>("minor");
        QTest::addColumn<QByteArray>("mountPoint");
        // Fields, in order: mount ID, parent ID, major:minor, root, mount point, options, optional
        // fields, then "-" and the file system fields.
        QTest::newRow("root") << QByteArray("22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw") << true << 254u
                              << 1u << QByteArray("/");
        QTest::newRow("blank escaped")
            << QByteArray("40 22 8:17 / /media/me/USB\\040STICK rw,nosuid shared:2 - vfat /dev/sdb1 rw") << true << 8u
            << 17u << QByteArray("/media/me/USB STICK");
        QTest::newRow("tab, backslash and new line")
            << QByteArray("41 22 8:33 / /mnt/a\\011b\\134c\\012d rw - vfat /dev/sdc1 rw") << true << 8u << 33u
            << QByteArray("/mnt/a\tb\\c\nd");
        // Major 0 is accepted by the line parser. Telling anonymous devices apart is left to the
        // drive search.
        QTest::newRow("fuse") << QByteArray("50 22 0:63 / /tmp/x/mnt/drive0 rw - fuse.sim sim rw") << true << 0u << 63u
                              << QByteArray("/tmp/x/mnt/drive0");
        // Left as they are by the kernel, so they are part of the path.
        QTest::newRow("vertical tab and form feed")
            << QByteArray("43 22 8:49 / /mnt/a\vb\fc rw - vfat /dev/sdd1 rw") << true << 8u << 49u
            << QByteArray("/mnt/a\vb\fc");
        // A backslash not followed by an octal escape is kept as it is, together with what follows
        // it.
        QTest::newRow("not an escape") << QByteArray("42 22 8:1 / /mnt/a\\9b rw - vfat x rw") << true << 8u << 1u
                                       << QByteArray("/mnt/a\\9b");
        // The line ends before the mount point, so no entry can be made.
        QTest::newRow("too few fields") << QByteArray("42 22 8:1 /") << false << 0u << 0u << QByteArray();
        // major:minor must be split by a colon; "8-1" fails the whole line.
        QTest::newRow("bad device") << QByteArray("42 22 8-1 / /mnt rw - vfat x rw") << false << 0u << 0u
                                    << QByteArray();
    }
    void mountInfoLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        const std::string text = line.toStdString();   // the entry's view is into it
        parse::MountEntry entry;
        QCOMPARE(parse::mountInfoLine(text, entry), valid);
        if (!valid)
            return;
        QTEST(entry.major, "major");
        QTEST(entry.minor, "minor");
        std::string decoded;
        // The parsed mount point is still escaped as in the file. Decoding it into a separate
        // string is a distinct step.
        parse::appendUnescaped(entry.mountPoint, decoded);
        QTEST(QByteArray::fromStdString(decoded), "mountPoint");
    }

    void udevNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("decoded");
        // udev writes a blank in a label as \x20. Each \xHH with two hex digits becomes that one
        // byte.
        QTest::newRow("blank") << QByteArray("USB\\x20STICK") << QByteArray("USB STICK");
        QTest::newRow("slash") << QByteArray("A\\x2fB") << QByteArray("A/B");
        QTest::newRow("upper-case hex") << QByteArray("\\x2F") << QByteArray("/");
        // An escape without two hex digits is copied as it stands, backslash included.
        QTest::newRow("not hex") << QByteArray("A\\xzz") << QByteArray("A\\xzz");
        // A final escape with only one hex digit is also left as written.
        QTest::newRow("cut escape") << QByteArray("A\\x2") << QByteArray("A\\x2");
        // Bytes at or above 0x80 pass through untouched, so UTF-8 labels survive decoding.
        QTest::newRow("utf-8 kept") << QByteArray("K\xc3\xa9y") << QByteArray("K\xc3\xa9y");
    }
    void udevNames()
    {
        QFETCH(QByteArray, name);
        QTEST(QByteArray::fromStdString(parse::udevDecodedName(name.toStdString())), "decoded");
    }

    void utf8Conversion_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("/media/USB") << true;
        QTest::newRow("two and three bytes") << QByteArray("/m\xc3\xa9\xe2\x82\xac") << true;
        QTest::newRow("four bytes") << QByteArray("/\xf0\x9f\x92\xbe") << true;
        QTest::newRow("lone continuation") << QByteArray("/\x80") << false;
        QTest::newRow("cut sequence") << QByteArray("/\xe2\x82") << false;
        // The overlong row is an invalid encoding that must be refused.
        QTest::newRow("overlong") << QByteArray("/\xc0\xaf") << false;
        // An encoded UTF-16 surrogate is refused, not passed on as a code unit.
        QTest::newRow("surrogate") << QByteArray("/\xed\xa0\x80") << false;
    }
    void utf8Conversion()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(bool, valid);
        // The output is preset so a refused conversion can be checked to leave it exactly as it
        // was.
        std::u16string wide = u"unchanged";
        QCOMPARE(parse::utf16FromUtf8(utf8.toStdString(), wide), valid);
        if (!valid) {
            QVERIFY(wide == u"unchanged");
            return;
        }
        QCOMPARE(QString::fromStdU16String(wide), QString::fromUtf8(utf8));
        // Converting back must give the very same bytes, so the two conversions are exact inverses
        // on valid input.
        QCOMPARE(QByteArray::fromStdString(parse::utf8FromUtf16(wide)), utf8);
    }

    // Under AddressSanitizer: no parser reads past the end of what it is given.
    void parsersSurviveArbitraryBytes()
    {
        // A fixed seed makes every run build the same 3000 inputs, so a failure can be reproduced.
        uint32_t seed = 0x2545F491;
        auto next = [&seed] {
            // A 32-bit xorshift step with shifts of 13, 17 and 5. It never reaches 0 from a
            // non-zero seed.
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            return seed;
        };
        // Characters the parsers look for: escapes, hex digits, separators and the HID_ID key.
        // Even rounds build near-valid texts from them, and odd rounds use any byte. The "- 1"
        // below keeps the terminating NUL out of the choice.
        const char alphabet[] = "\\x0123456789abcdef:= \n/HID_ID";
        for (int round = 0; round < 3000; ++round) {
            // The length is from 0 to 47 bytes, so the empty input is among the cases.
            std::vector<uint8_t> bytes(next() % 48);
            for (uint8_t &byte : bytes)
                byte = (round & 1) ? uint8_t(next()) : uint8_t(alphabet[next() % (sizeof alphabet - 1)]);
            parse::summariseReportDescriptor(bytes.data(), bytes.size());
            const std::string text(bytes.begin(), bytes.end());
            uint16_t a, b;
            parse::hidUeventIds(text, a, b);
            parse::MountEntry entry;
            // The mount point is only set by a successful parse, so decoding is tried only then.
            if (parse::mountInfoLine(text, entry)) {
                std::string decoded;
                parse::appendUnescaped(entry.mountPoint, decoded);
            }
            parse::udevDecodedName(text);
            std::u16string wide;
            // Every text the converter accepts must round-trip byte for byte.
            if (parse::utf16FromUtf8(text, wide))
                QCOMPARE(parse::utf8FromUtf16(wide), text);
        }
    }

    // ---- HID interfaces ---------------------------------------------------------

    void listsHidrawNodesInNumericOrder()
    {
        FakeLinuxMachine machine;
        // The entries are made out of order. Sorting them as text would put hidraw10 before
        // hidraw2.
        for (const char *name : {"hidraw10", "hidraw9", "hidraw2"})
            QVERIFY(machine.addHidrawEntry(name, 0x0483, 0x5750, kDumperReportDescriptor));
        // A class entry whose name is not hidrawN must be skipped, not listed.
        QDir().mkpath(machine.path("sys/class/hidraw/not-hidraw"));

        std::vector<std::u16string> paths;
        QVERIFY(hidInterfacePaths(paths));
        QStringList names;
        for (const auto &path : paths)
            names << QString::fromStdU16String(path);
        // Paths are the /dev nodes under the machine's root, sorted by their number: 2, 9, 10.
        QCOMPARE(names, QStringList({machine.path("dev/hidraw2"), machine.path("dev/hidraw9"),
                                     machine.path("dev/hidraw10")}));
    }

    void noHidrawClassIsAFailure()
    {
        FakeLinuxMachine machine;
        // Without the hidraw class folder, the listing fails instead of returning an empty list.
        QVERIFY(QDir(machine.path("sys/class/hidraw")).removeRecursively());
        std::vector<std::u16string> paths;
        QVERIFY(!hidInterfacePaths(paths));
    }

    void openedNodeTellsIdsAndCaps()
    {
        FakeLinuxMachine machine;
        const HidSocketNode &node = machine.addSocketHidraw("hidraw3", 0x0483, 0x5750);
        const Handle handle = hidOpenInterface(u16(machine.path("dev/hidraw3")));
        QVERIFY(handle != kNoHandle);
        // Opening the path under dev/ reached this socket node, so the handle belongs to it.
        QVERIFY(node.opened());   // the machine hands out nodes by their paths
        uint16_t vendor = 0, product = 0, page = 0, usage = 0;
        QVERIFY(hidGetAttributes(handle, vendor, product));
        QCOMPARE(vendor, uint16_t(0x0483));
        QCOMPARE(product, uint16_t(0x5750));
        // The usage page and usage come from the node's report descriptor summary.
        QVERIFY(hidGetCaps(handle, page, usage));
        QCOMPARE(page, uint16_t(0xFF00));
        QCOMPARE(usage, uint16_t(1));
        hidClose(handle);
    }

    void nodeWithoutSysfsTextsFailsTheChecks()
    {
        FakeLinuxMachine machine;
        // The device folder exists but holds no uevent or descriptor texts. Opening the node still
        // works, while both queries, which need those texts, fail.
        QDir().mkpath(machine.path("sys/class/hidraw/hidraw0/device"));
        HidSocketNode node;
        // The hook stands for open() on this node and returns the descriptor of the socket pair's
        // end.
        machine.addHidNode("hidraw0", [&node] { return node.open(); });
        const Handle handle = hidOpenInterface(u16(machine.path("dev/hidraw0")));
        QVERIFY(handle != kNoHandle);
        uint16_t a = 0, b = 0;
        QVERIFY(!hidGetAttributes(handle, a, b));
        QVERIFY(!hidGetCaps(handle, a, b));
        hidClose(handle);
    }

    void nodeThatCannotBeOpenedGivesNoHandle_data()
    {
        QTest::addColumn<QByteArray>("uevent");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");   // empty: no refusal told
        // Only EACCES and EPERM for a node whose uevent names known ids produce a refusal. Its
        // reason is the strerror text of the errno.
        const QByteArray dumper = hidUevent("0003:00000483:00005750");
        QTest::newRow("EACCES") << dumper << EACCES << "Permission denied";
        QTest::newRow("EPERM") << dumper << EPERM << "Operation not permitted";
        QTest::newRow("gone") << dumper << ENOENT << "";
        // The open is refused with EACCES, but without HID_ID the ids can't be given. So no
        // refusal is told.
        QTest::newRow("ids unknown") << QByteArray("DRIVER=hid-generic\n") << EACCES << "";
    }
    void nodeThatCannotBeOpenedGivesNoHandle()
    {
        QFETCH(QByteArray, uevent);
        QFETCH(int, error);
        QFETCH(QString, reason);
        FakeLinuxMachine machine;
        QVERIFY(machine.addHidrawEntry("hidraw0", 0x0483, 0x5750, kDumperReportDescriptor));
        QVERIFY(machine.write("sys/class/hidraw/hidraw0/device/uevent", uevent));
        // The hook fails the way open() does: it sets errno and returns -1.
        machine.addHidNode("hidraw0", [error] {
            errno = error;
            return -1;
        });
        HidRefusal refusal;
        // The optional refusal pointer is filled when the open fails for lack of permission.
        QCOMPARE(hidOpenInterface(u16(machine.path("dev/hidraw0")), &refusal), kNoHandle);
        QCOMPARE(refusal.refused, !reason.isEmpty());
        QCOMPARE(QString::fromStdU16String(refusal.reason), reason);
        // The refused ids are read from the sysfs uevent, not from the node.
        if (refusal.refused) {
            QCOMPARE(refusal.vendorId, uint16_t(0x0483));
            QCOMPARE(refusal.productId, uint16_t(0x5750));
        }
        // Without a hook the real open() is used; a regular file stands in.
        linuxConfig().openHidNode = nullptr;
        // With no hook, the real open() runs on a path where nothing exists yet, and fails.
        QCOMPARE(hidOpenInterface(u16(machine.path("dev/hidraw0"))), kNoHandle);
        // An empty regular file at the node's path is enough for the real open() to succeed.
        QVERIFY(machine.write("dev/hidraw0", {}));
        const Handle handle = hidOpenInterface(u16(machine.path("dev/hidraw0")));
        QVERIFY(handle != kNoHandle);
        hidClose(handle);
    }

    // Info and Update over the real layer: a dumper node that this user may not
    // open is named after "Open device error."; any other failure is not.
    void refusedDumperIsNamed_data()
    {
        QTest::addColumn<QByteArray>("ids");       // empty: no hidraw node at all
        QTest::addColumn<int>("error");            // 0: no node behind the sysfs entry
        QTest::addColumn<QString>("refusal");      // the second line, without the path
        QTest::newRow("EACCES") << QByteArray("0003:00000483:00005750") << EACCES
                                << ": Permission denied (install the udev rule: see README)";
        QTest::newRow("EPERM") << QByteArray("0003:00000483:00005750") << EPERM
                               << ": Operation not permitted (install the udev rule: see README)";
        // The uevent names other ids than the dumper's, so the refusal is not shown even though
        // the open is refused.
        QTest::newRow("another device refused") << QByteArray("0003:0000046d:0000c52b") << EACCES << "";
        // The sysfs entry exists, but no hook or file serves its node, so the open fails with
        // another error than a refusal.
        QTest::newRow("node missing") << QByteArray("0003:00000483:00005750") << 0 << "";
        QTest::newRow("no node") << QByteArray() << 0 << "";
    }
    void refusedDumperIsNamed()
    {
        REQUIRE_PLACEHOLDER_UPDATES();
        QFETCH(QByteArray, ids);
        QFETCH(int, error);
        QFETCH(QString, refusal);
        FakeLinuxMachine machine;   // no removable drive either
        if (!ids.isEmpty()) {
            // The entry is made with the dumper's ids, then its uevent is overwritten with the
            // row's ids, which decide what the layer reads.
            QVERIFY(machine.addHidrawEntry("hidraw3", 0x0483, 0x5750, kDumperReportDescriptor));
            QVERIFY(machine.write("sys/class/hidraw/hidraw3/device/uevent", hidUevent(ids)));
        }
        // With no error given, no hook is installed, and the node's path has nothing behind it.
        if (error) {
            machine.addHidNode("hidraw3", [error] {
                errno = error;
                return -1;
            });
        }
        // "Open device error." is shown in every case. The line naming the node path and reason
        // follows only for a refused dumper.
        QStringList expected{QStringLiteral("red|Open device error.")};
        if (!refusal.isEmpty())
            expected << QStringLiteral("red|") + machine.path("dev/hidraw3") + refusal;

        // Both routines are run on the same machine. The shared device state is reset before each,
        // so Update doesn't start from what Info left.
        for (const char *routine : {"Info", "Update"}) {
            PublishedView log;
            deviceState = DeviceState{};
            const int32_t result = QByteArray(routine) == "Info" ? showDeviceInfo() : fcUpdateInit();
            // A failing routine returns 0 or less.
            QVERIFY(result <= 0);
            QCOMPARE(shownLines(log.view, EmptyLines::Skip), expected);
        }
    }

    // ---- HID transfers ------------------------------------------------------------

    void reportsCrossInOneShape_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<QByteArray>("sent");       // what hidraw hands over
        QTest::addColumn<QByteArray>("expected");   // what the layer returns
        // The payload is 4 + 60 = 64 bytes, one full report without its ID byte.
        const QByteArray payload = QByteArray::fromHex("11223344") + QByteArray(60, '\x5a');
        // Without report IDs, hidraw hands over the bare report. The layer puts ID 0 in front, so
        // callers always see the ID byte first.
        QTest::newRow("unnumbered: ID 0 put in front") << kDumperReportDescriptor << payload << ('\0' + payload);
        // With report IDs, the ID already leads what hidraw hands over, and it is not doubled.
        QTest::newRow("numbered: passed through") << kNumberedDescriptor << ('\x02' + payload.left(8))
                                                  << ('\x02' + payload.left(8));
        // An empty report still yields the one-byte ID 0.
        QTest::newRow("empty report: the ID byte alone") << kDumperReportDescriptor << QByteArray() << QByteArray(1, '\0');
        // 128 bytes are offered but the buffer holds 65: ID 0 plus the first 64 bytes. The rest is
        // dropped.
        QTest::newRow("longer than asked: cut") << kDumperReportDescriptor << (payload + payload) << ('\0' + payload);
    }
    void reportsCrossInOneShape()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, expected);
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750, descriptor);
        const Handle handle = hidOpenInterface(u16(machine.path("dev/hidraw0")));
        QVERIFY(handle != kNoHandle);

        QVERIFY(node.send(sent));
        // The first byte starts as 0xEE, so the ID byte the layer writes is what gets compared.
        uint8_t report[65] = {0xEE};
        const TransferResult result = hidReadReport(handle, report, 65, 100);
        QCOMPARE(int(result.outcome), int(TransferOutcome::Done));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(report), result.bytes), expected);

        // Writes go out whole, report ID byte included: hidraw strips ID 0.
        const QByteArray out = '\0' + QByteArray(64, '\x11');
        const TransferResult written =
            hidWriteReport(handle, reinterpret_cast<const uint8_t *>(out.constData()), out.size(), 100);
        QCOMPARE(int(written.outcome), int(TransferOutcome::Done));
        // The count includes the report ID byte: 1 + 64 = 65.
        QCOMPARE(written.bytes, 65);
        // The node gets the bytes unchanged, leading zero included.
        QCOMPARE(node.receive(), out);
        hidClose(handle);
    }

    void silentNodeTimesOutWithNothingLeft()
    {
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750);
        const Handle handle = hidOpenInterface(u16(machine.path("dev/hidraw0")));
        uint8_t report[65];
        // Nothing was sent, so the read waits out its timeout.
        QCOMPARE(int(hidReadReport(handle, report, 65, 100).outcome), int(TransferOutcome::TimedOut));
        // A report that comes later is the next read's, whole.
        QVERIFY(node.send(QByteArray(64, '\x42')));
        const TransferResult late = hidReadReport(handle, report, 65, 100);
        QCOMPARE(late.bytes, 65);
        QCOMPARE(report[1], uint8_t(0x42));
        hidClose(handle);
    }

    void closedPeerIsAnError()
    {
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750);
        const Handle handle = hidOpenInterface(u16(machine.path("dev/hidraw0")));
        // Closing the peer end makes the node look unplugged.
        node.unplug();
        uint8_t report[65] = {};
        TransferOutcome outcome = TransferOutcome::Done;
        // printLastError prints "err <code>: <text>" from the layer's last error. The read of a
        // hung-up node reports EIO.
        const QString printed = stdoutOf([&] {
            outcome = hidReadReport(handle, report, 65, 100).outcome;
            printLastError();
        });
        QCOMPARE(int(outcome), int(TransferOutcome::Failed));
        QCOMPARE(printed, QStringLiteral("err %1: %2\n").arg(EIO).arg(QString::fromLocal8Bit(strerror(EIO))));

        // Written without a poll first: the socket's own answer, where hidraw's is ENODEV.
        QCOMPARE(int(hidWriteReport(handle, report, 65, 100).outcome), int(TransferOutcome::Failed));
        // errno is read straight after the failed write, before anything else can change it.
        QCOMPARE(errno, EPIPE);
        hidClose(handle);
    }

    // ---- Drives -------------------------------------------------------------------

    // Order, hiding, what is listed at all, and the last root: 8:65 and 8:81
    // are the removable devices.
    void removableDrivesInMountInfoOrder_data()
    {
        QTest::addColumn<QString>("mountInfo");
        QTest::addColumn<QStringList>("removable");
        QTest::addColumn<QString>("lastRoot");

        // Two bytes but one unit each: the limit counts UTF-16 units.
        const QByteArray tooLong = "/media/" + QByteArray("\xc3\xa9").repeated(240);   // 248 units with the "/"
        // 7 + 239 + 1 = 247 units, the longest mount point still listed.
        const QByteArray longest = "/media/" + QByteArray("\xc3\xa9").repeated(239);   // 247: K-DRIVER.DMP still fits
        // 254:1 has no removable flag and is left out. "garbage" and the 248-unit path are
        // skipped. The /srv path, at 5 + 250 + 1 = 256 units, can't be the last root either, which
        // leaves "/home/". The last root is the last accepted mount point, removable or not.
        QTest::newRow("mountinfo order, escapes, garbage and length")
            << mountLine(1, "254:1", "/") + mountLine(2, "8:65", "/media/USB\\040STICK") + "garbage\n"
                   + mountLine(3, "8:81", tooLong) + mountLine(4, "8:81", longest) + mountLine(5, "8:17", "/home")
                   + mountLine(6, "8:17", "/srv/" + QByteArray(250, 'x'))
            << QStringList{"/media/USB STICK/", QString::fromUtf8(longest) + '/'} << "/home/";
        // The 8:81 mount over /mnt/a hides the fixed one. It is listed at its own place, after
        // /mnt/b.
        QTest::newRow("a later mount hides the earlier and takes its own place")
            << mountLine(1, "8:17", "/mnt/a") + mountLine(2, "8:65", "/mnt/b") + mountLine(3, "8:81", "/mnt/a")
            << QStringList{"/mnt/b/", "/mnt/a/"} << "/mnt/a/";
        // A fixed mount on top hides the removable one. Nothing is listed, yet /mnt/a/ is still
        // the last root.
        QTest::newRow("a removable mount hidden by a fixed one")
            << mountLine(1, "8:65", "/mnt/a") + mountLine(2, "8:17", "/mnt/a") << QStringList{} << "/mnt/a/";
        // Escapes are decoded and a trailing "/" is ignored, so both lines name the folder "/mnt/a
        // b".
        QTest::newRow("hidden by the same folder written otherwise")
            << mountLine(1, "8:65", "/mnt/a\\040b/") + mountLine(2, "8:17", "/mnt/a\\040b") << QStringList{}
            << "/mnt/a b/";
        // Only the last of the three mounts on /a counts, and it takes its place after /c.
        QTest::newRow("three on one folder, others between")
            << mountLine(1, "8:17", "/a") + mountLine(2, "8:33", "/b") + mountLine(3, "8:49", "/a")
                   + mountLine(4, "8:65", "/c") + mountLine(5, "8:81", "/a")
            << QStringList{"/c/", "/a/"} << "/a/";
        // A removable mount over "/" hides the system's root. It is listed as "/" with no doubled
        // slash.
        QTest::newRow("the system's root hidden too")
            << mountLine(1, "254:1", "/") + mountLine(2, "8:17", "/mnt") + mountLine(3, "8:81", "/")
            << QStringList{"/"} << "/";
    }

    void removableDrivesInMountInfoOrder()
    {
        QFETCH(QString, mountInfo);
        FakeLinuxMachine machine;
        QVERIFY(machine.setMountInfo(mountInfo.toUtf8()));
        QVERIFY(machine.setRemovable(makedev(8, 65), FakeLinuxMachine::DriveKind::Removable));
        QVERIFY(machine.setRemovable(makedev(8, 81), FakeLinuxMachine::DriveKind::Removable));
        QVERIFY(machine.setRemovable(makedev(8, 17), FakeLinuxMachine::DriveKind::Fixed));
        // The list starts with an entry that must not survive, since a search replaces the list
        // instead of adding to it.
        std::vector<RemovableDrive> drives{{u"left over", 1}};
        std::u16string lastRoot;
        QVERIFY(removableDriveRoots(drives, lastRoot));
        QTEST(rootsOf(drives), "removable");
        QTEST(QString::fromStdU16String(lastRoot), "lastRoot");
    }

    // Bind mounts of one disk ask sysfs once per search; anonymous devices
    // (tmpfs, overlay, FUSE without a disk) are never drives, and never looked up.
    void removableFlagOncePerDeviceAndSearch()
    {
        FakeLinuxMachine machine;
        // Three bind mounts of 8:65 and one mount of the anonymous device 0:63, with a removable
        // flag on both.
        QVERIFY(machine.setMountInfo((mountLine(1, "8:65", "/media/stick") + mountLine(2, "8:65", "/srv/bound")
                                      + mountLine(3, "0:63", "/run/user/1000") + mountLine(4, "8:65", "/srv/again"))
                                         .toUtf8()));
        QVERIFY(machine.setRemovable(makedev(8, 65), FakeLinuxMachine::DriveKind::Removable));
        // Although 0:63 has a flag saying removable, major 0 keeps it off the list, and its flag
        // file is never opened.
        QVERIFY(machine.setRemovable(makedev(0, 63), FakeLinuxMachine::DriveKind::Removable));
        // The counters start after setup, so only the search's own opens of the flag files count.
        OpenCounter stick(machine.path("sys/dev/block/8:65/removable"));
        OpenCounter anonymous(machine.path("sys/dev/block/0:63/removable"));
        std::vector<RemovableDrive> drives;
        std::u16string lastRoot;
        QVERIFY(removableDriveRoots(drives, lastRoot));
        QCOMPARE(rootsOf(drives), QStringList({"/media/stick/", "/srv/bound/", "/srv/again/"}));
        for (const RemovableDrive &drive : drives)
            QCOMPARE(drive.device, uint64_t(makedev(8, 65)));
        // One open serves all three mounts of 8:65 within a search.
        QCOMPARE(stick.opens(), 1);
        QCOMPARE(anonymous.opens(), 0);

        // The flag now says fixed. A new search must read it again, not reuse the previous answer.
        QVERIFY(machine.setRemovable(makedev(8, 65), FakeLinuxMachine::DriveKind::Fixed));
        QVERIFY(removableDriveRoots(drives, lastRoot));   // a new search reads the flag again
        QVERIFY(drives.empty());
        // With nothing removable, the last root is still the last mount line's folder.
        QVERIFY(lastRoot == u"/srv/again/");
    }

    void noMountsNoDrives()
    {
        FakeLinuxMachine machine;
        // With the mountinfo file gone, the search fails.
        QVERIFY(QFile::remove(machine.path("mountinfo")));
        std::vector<RemovableDrive> drives{{u"/earlier/", 1}};
        std::u16string lastRoot = u"/earlier/";
        // A failed search leaves both the list and the last root as they were.
        QVERIFY(!removableDriveRoots(drives, lastRoot));   // no mountinfo at all
        // A mountinfo with no line that parses also fails the search.
        QVERIFY(machine.setMountInfo("garbage\n"));
        QVERIFY(!removableDriveRoots(drives, lastRoot));
        QCOMPARE(rootsOf(drives), QStringList{"/earlier/"});
        QVERIFY(lastRoot == u"/earlier/");
    }

    void removableFlag_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("removable");
        QTest::newRow("whole disk, removable") << "disk:1" << true;
        QTest::newRow("whole disk, fixed") << "disk:0" << false;
        QTest::newRow("partition of a removable disk") << "partition:1" << true;
        QTest::newRow("partition of a fixed disk") << "partition:0" << false;
        // With no sysfs entry, the device counts as not removable, but its mount still sets the
        // last root.
        QTest::newRow("no sysfs entry") << "none" << false;
    }
    void removableFlag()
    {
        QFETCH(QString, layout);
        FakeLinuxMachine machine;
        QVERIFY(machine.setMountInfo(mountLine(1, "8:17", "/media/stick").toUtf8()));
        // The row's suffix decides the flag text, "1\n" or "0\n".
        const QByteArray flag = layout.endsWith(":1") ? "1\n" : "0\n";
        if (layout.startsWith("disk")) {
            QVERIFY(machine.write("sys/dev/block/8:17/removable", flag));
        } else if (layout.startsWith("partition")) {
            // As sysfs has it: dev/block/MAJ:MIN links to the partition, inside its disk.
            QVERIFY(machine.write("sys/devices/usb1/block/sdb/removable", flag));
            // The partition file marks sdb1 as a partition, so the flag is read from its parent
            // disk's folder.
            QVERIFY(machine.write("sys/devices/usb1/block/sdb/sdb1/partition", "1\n"));
            // The link is relative, as sysfs has it, so it must resolve from sys/dev/block.
            QVERIFY(machine.link("sys/dev/block/8:17", "../../devices/usb1/block/sdb/sdb1"));
        }
        std::vector<RemovableDrive> drives;
        std::u16string lastRoot;
        QVERIFY(removableDriveRoots(drives, lastRoot));
        QTEST(rootsOf(drives) == QStringList{"/media/stick/"}, "removable");
        QVERIFY(lastRoot == u"/media/stick/");
    }

    void volumeLabelFromByLabelLinks()
    {
        FakeLinuxMachine machine;
        for (const auto &node : {std::make_pair("dev/sdb1", makedev(8, 17)), std::make_pair("dev/sdc1", makedev(8, 33))}) {
            // Making block device nodes needs a privilege the test may lack, in which case the
            // test ends early.
            if (::mknod(QFile::encodeName(machine.path(node.first)).constData(), S_IFBLK | 0600, node.second) != 0)
                MISSING_PART("block device nodes can't be made here");
        }
        // A regular file in by-label is not a link and gives no label.
        QVERIFY(machine.write("dev/disk/by-label/regular-file", {}));
        QVERIFY(machine.link("dev/disk/by-label/OTHER", "../../sdc1"));
        // The udev-escaped link name is decoded, so the label shown contains a blank.
        QVERIFY(machine.link("dev/disk/by-label/KELVO\\x20DUMPER", "../../sdb1"));
        // A link to a missing node is skipped, not treated as an error.
        QVERIFY(machine.link("dev/disk/by-label/dangling", "../../nothing"));
        // 8:49 is mounted but has no device node, so no label link can resolve to it.
        QVERIFY(machine.setMountInfo((mountLine(1, "8:17", "/media/a") + mountLine(2, "8:49", "/media/b")).toUtf8()));
        QVERIFY(machine.setRemovable(makedev(8, 17), FakeLinuxMachine::DriveKind::Removable));
        QVERIFY(machine.setRemovable(makedev(8, 49), FakeLinuxMachine::DriveKind::Removable));
        std::vector<RemovableDrive> drives;
        std::u16string lastRoot;
        QVERIFY(removableDriveRoots(drives, lastRoot));
        QCOMPARE(rootsOf(drives), QStringList({"/media/a/", "/media/b/"}));

        char16_t label[64];
        // Filling with '?' shows whether a terminating NUL is written, because fromUtf16 reads up
        // to the first NUL.
        std::fill(std::begin(label), std::end(label), u'?');
        volumeLabel(drives[0], label, 62);
        QCOMPARE(QString::fromUtf16(label), QStringLiteral("KELVO DUMPER"));
        // A size of 6 units holds 5 characters plus the NUL, so "KELVO DUMPER" is cut to "KELVO".
        volumeLabel(drives[0], label, 6);
        QCOMPARE(QString::fromUtf16(label), QStringLiteral("KELVO"));
        // With no matching link, an empty string is written, not the '?' left in the buffer.
        volumeLabel(drives[1], label, 62);   // no link resolves to 8:49
        QCOMPARE(QString::fromUtf16(label), QString());
    }

    // ---- The device's files -------------------------------------------------------

    void unbufferedReads_data()
    {
        QTest::addColumn<bool>("directIo");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        // Every case is run twice: once with O_DIRECT and once reading after the page cache is
        // dropped.
        for (bool direct : {true, false}) {
            const char *mode = direct ? "O_DIRECT" : "cache dropped";
            QTest::addRow("%s: identification block", mode) << direct << 8192 << 1024 << 1024;
            QTest::addRow("%s: reply area", mode) << direct << 0 << 1024 << 1024;
            // 4000 and 300 lie on no sector boundary, so the layer must align the read itself and
            // return only the bytes asked for.
            QTest::addRow("%s: unaligned span", mode) << direct << 4000 << 300 << 300;
            // The file is 9216 bytes, so a read at 9000 returns 9216 − 9000 = 216.
            QTest::addRow("%s: past the end", mode) << direct << 9000 << 1024 << 216;
            // A read starting beyond the end returns 0 bytes, not an error.
            QTest::addRow("%s: beyond the end", mode) << direct << 20000 << 1024 << 0;
        }
    }
    void unbufferedReads()
    {
        QFETCH(bool, directIo);
        QFETCH(int, offset);
        QFETCH(int, count);
        QFETCH(int, expected);
        FakeLinuxMachine machine;
        // The mode is set through the layer's shared config before the file is opened, because
        // opening uses it.
        linuxConfig().directIo = directIo;
        QByteArray content(9216, '\0');
        // The high part breaks the 256-byte period of i * 31. Byte 0 is 0 and byte 256 is 7937 mod
        // 256 = 1, so a read from a wrong offset shows.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(uint8_t(i * 31 + (i >> 8)));
        QVERIFY(machine.write("K-DRIVER.DMP", content));

        const Handle file = openUnbuffered(u16(machine.path("K-DRIVER.DMP")));
        QVERIFY(file != kNoHandle);
        QByteArray buffer(count, '\0');
        // The result is the number of bytes read into the buffer.
        QCOMPARE(readUnbuffered(file, reinterpret_cast<uint8_t *>(buffer.data()), count, offset), expected);
        closeFile(file);
        QCOMPARE(buffer.left(expected), content.mid(offset, expected));

        // A missing file gives no handle.
        QCOMPARE(openUnbuffered(u16(machine.path("missing"))), kNoHandle);
    }

    void commandFileIsCreatedOrTruncated()
    {
        FakeLinuxMachine machine;
        // The file starts at 2048 bytes. After writing 512, nothing of the old tail may remain.
        QVERIFY(machine.write("CMD.CMD", QByteArray(2048, 'x')));
        const QByteArray sector(512, '\x5a');
        QCOMPARE(writeCommandFile(u16(machine.path("CMD.CMD")), reinterpret_cast<const uint8_t *>(sector.constData()),
                                  sector.size()),
                 512);
        QCOMPARE(fileContent(machine.path("CMD.CMD")), sector);

        // A missing folder is not created; the write returns -1.
        QCOMPARE(writeCommandFile(u16(machine.path("no/such/folder/CMD.CMD")),
                                  reinterpret_cast<const uint8_t *>(sector.constData()), sector.size()),
                 -1);
    }
};

// Expands to main(), which runs every test slot. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestPlatformLinux)
#include "test_platform_linux.moc"

// The HID report channel over the real Linux layer, on the fake machine: its
// hidraw nodes are socket pairs whose far ends the tests play.

#include "device/hid_channel.h"
#include "device/host_failure.h"
#include "device/link_constants.h"
#include "tests/support/capture_stdout.h"
#include "tests/support/fake_linux_machine.h"

#include <QFile>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QByteArray kMouseDescriptor = QByteArray::fromHex("05010902a1010901a10005091901290315002501950375018102c0c0");

// True once the thread sits in poll(), that is, inside hidRead's transfer.
bool waitUntilPolling(const std::atomic<pid_t> &thread)
{
    QElapsedTimer safety;
    safety.start();
    while (safety.elapsed() < 5000) {
        if (thread != 0) {
            QFile syscallFile(QStringLiteral("/proc/self/task/%1/syscall").arg(thread.load()));
            if (syscallFile.open(QIODevice::ReadOnly)) {
                const long number = syscallFile.readAll().split(' ').value(0).toLong();
#ifdef SYS_poll
                if (number == SYS_poll)
                    return true;
#endif
                if (number == SYS_ppoll)
                    return true;
            }
        }
        std::this_thread::yield();
    }
    return false;
}

QString errLine(int code) { return QStringLiteral("err %1: %2\n").arg(code).arg(QString::fromLocal8Bit(strerror(code))); }

QByteArray pattern(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = char(uint8_t(0x30 + i));
    return bytes;
}

} // namespace

class TestHidChannel : public QObject {
    Q_OBJECT

private slots:
    void enumerationFilters_data()
    {
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("usagePage");
        QTest::addColumn<int>("usage");
        QTest::addColumn<QStringList>("expected");
        // hidraw0: a mouse; hidraw1: the dumper, but it can't be opened;
        // hidraw2 and hidraw10: the dumper.
        QTest::newRow("the device link's call") << 1 << 0x0483 << 0x5750 << -1 << -1 << QStringList{"hidraw2"};
        QTest::newRow("all dumpers") << 5 << 0x0483 << 0x5750 << -1 << -1 << QStringList{"hidraw2", "hidraw10"};
        QTest::newRow("caps matching") << 5 << 0x0483 << 0x5750 << 0xFF00 << 1 << QStringList{"hidraw2", "hidraw10"};
        QTest::newRow("usage page differs") << 5 << 0x0483 << 0x5750 << 0x0001 << -1 << QStringList{};
        QTest::newRow("usage differs") << 5 << 0x0483 << 0x5750 << -1 << 2 << QStringList{};
        QTest::newRow("product differs") << 5 << 0x0483 << 0x5751 << -1 << -1 << QStringList{};
        QTest::newRow("vendor beyond 16 bits") << 5 << 0x10483 << 0x5750 << -1 << -1 << QStringList{};
        QTest::newRow("usage page beyond 16 bits") << 5 << 0x0483 << 0x5750 << 0x1FF00 << -1 << QStringList{};
        QTest::newRow("no filter") << 9 << 0 << 0 << 0 << 0 << QStringList{"hidraw0", "hidraw2", "hidraw10"};
        QTest::newRow("by caps only") << 9 << -1 << -1 << 0x0001 << 0x0002 << QStringList{"hidraw0"};
        QTest::newRow("zero wanted") << 0 << 0x0483 << 0x5750 << -1 << -1 << QStringList{};
        QTest::newRow("negative count") << -2 << 0x0483 << 0x5750 << -1 << -1 << QStringList{};
    }
    void enumerationFilters()
    {
        QFETCH(int, maxCount);
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(int, usagePage);
        QFETCH(int, usage);
        QFETCH(QStringList, expected);
        FakeLinuxMachine machine;
        std::map<QString, HidSocketNode *> nodes;
        nodes["hidraw10"] = &machine.addSocketHidraw("hidraw10", 0x0483, 0x5750);
        nodes["hidraw0"] = &machine.addSocketHidraw("hidraw0", 0x046D, 0xC077, kMouseDescriptor);
        nodes["hidraw1"] = &machine.addSocketHidraw("hidraw1", 0x0483, 0x5750);
        nodes["hidraw1"]->setOpenable(false);
        nodes["hidraw2"] = &machine.addSocketHidraw("hidraw2", 0x0483, 0x5750);

        QString printed = stdoutOf([&] { QCOMPARE(hidOpen(maxCount, vendor, product, usagePage, usage), int(expected.size())); });
        QCOMPARE(printed, QString());   // skipped interfaces are skipped silently

        // Index i of the list is the i-th opened interface, in enumeration order.
        for (int i = 0; i < expected.size(); ++i) {
            const uint8_t request[1] = {uint8_t(i)};
            QCOMPARE(hidWrite(i, request, 1, kHidTimeoutMs), 1);
            QCOMPARE(nodes[expected[i]]->receive(), QByteArray::fromHex("00") + char(i));
        }
        // Interfaces that failed a check were closed again.
        for (const QString name : {"hidraw0", "hidraw2", "hidraw10"}) {
            if (nodes[name]->opened())
                QCOMPARE(nodes[name]->closedByLayer(), !expected.contains(name));
        }
        const uint8_t byte = 0;
        QCOMPARE(hidWrite(int(expected.size()), &byte, 1, kHidTimeoutMs), -1);   // past the list
    }

    void enumerationClosesTheEarlierList()
    {
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750);
        QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 1);
        const int firstLink = node.deviceEnd();
        QCOMPARE(hidOpen(0, 0x0483, 0x5750, -1, -1), 0);
        char byte;
        QCOMPARE(::recv(firstLink, &byte, 1, MSG_DONTWAIT), ssize_t(0));   // closed
        uint8_t buffer[64];
        const QString printed = stdoutOf([&] {
            QCOMPARE(hidRead(0, buffer, 64, kHidTimeoutMs), -1);
            QCOMPARE(hidWrite(0, buffer, 64, kHidTimeoutMs), -1);
        });
        QCOMPARE(printed, QString());
    }

    void reads_data()
    {
        QTest::addColumn<int>("deviceIndex");
        QTest::addColumn<QByteArray>("report");   // the payload the device sends
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("result");
        QTest::newRow("64 of a 65-byte report") << 0 << pattern(64) << 64 << 64;
        QTest::newRow("negative index: the first") << -4 << pattern(64) << 64 << 64;
        QTest::newRow("fewer than sent") << 0 << pattern(64) << 10 << 10;
        QTest::newRow("report ID alone") << 0 << QByteArray() << 64 << 0;
        QTest::newRow("largest report") << 0 << pattern(515) << 515 << 515;
        QTest::newRow("no interface at index 1") << 1 << pattern(64) << 64 << -1;
        QTest::newRow("516 bytes: too long") << 0 << pattern(64) << 516 << -1;
        QTest::newRow("negative length") << 0 << pattern(64) << -1 << -1;
    }
    void reads()
    {
        QFETCH(int, deviceIndex);
        QFETCH(QByteArray, report);
        QFETCH(int, length);
        QFETCH(int, result);
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750);
        QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 1);
        QVERIFY(node.send(report));

        QByteArray buffer(600, '\x77');
        forgetHostFailure();
        const QString printed = stdoutOf([&] {
            QCOMPARE(hidRead(deviceIndex, reinterpret_cast<uint8_t *>(buffer.data()), length, kHidTimeoutMs), result);
        });
        QCOMPARE(printed, QString());
        // An empty report is no time-out: the interface that sent it is named.
        const bool empty = report.isEmpty() && result == 0;
        QCOMPARE(QString::fromStdU16String(hostFailure()),
                 empty ? machine.path("dev/hidraw0") + QStringLiteral(": Empty report") : QString());
        const int copied = qMax(result, 0);
        QCOMPARE(buffer.left(copied), report.left(copied));
        QCOMPARE(buffer.mid(copied), QByteArray(600 - copied, '\x77'));   // nothing past the count
        if (result < 0) {
            // Refused before any transfer: the report is still there for the next read.
            QCOMPARE(hidRead(0, reinterpret_cast<uint8_t *>(buffer.data()), 64, kHidTimeoutMs), qMin(64, report.size()));
        }
    }

    void writes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("result");
        QTest::newRow("64-byte payload") << 64 << 64;
        QTest::newRow("largest payload") << 515 << 515;
        QTest::newRow("516 bytes: too long") << 516 << -1;
    }
    void writes()
    {
        QFETCH(int, length);
        QFETCH(int, result);
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750);
        QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 1);
        const QByteArray payload = pattern(length);
        QCOMPARE(hidWrite(0, reinterpret_cast<const uint8_t *>(payload.constData()), length, kHidTimeoutMs), result);
        // On the wire: report ID 0, then the payload.
        QCOMPARE(node.receive(), result < 0 ? QByteArray() : '\0' + payload);
    }

    void silentDeviceTimesOutQuietly()
    {
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750);
        QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 1);
        uint8_t buffer[64] = {};
        const QString printed = stdoutOf([&] { QCOMPARE(hidRead(0, buffer, 64, kHidTimeoutMs), 0); });
        QCOMPARE(printed, QString());
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), 64), QByteArray(64, '\0'));
        // Nothing was left pending: a reply sent now reaches the next read whole.
        QVERIFY(node.send(pattern(64)));
        QCOMPARE(hidRead(0, buffer, 64, kHidTimeoutMs), 64);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), 64), pattern(64));
    }

    void unpluggedDeviceFailsLoudly()
    {
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750);
        QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 1);
        node.unplug();
        uint8_t buffer[64] = {};
        // What the kernel's hidraw says to a read: EIO. A write goes straight to
        // the node, whose socket says EPIPE where hidraw says ENODEV (the kernel
        // guest meets that one).
        QString printed = stdoutOf([&] { QCOMPARE(hidRead(0, buffer, 64, kHidTimeoutMs), -1); });
        QCOMPARE(printed, errLine(EIO));
        printed = stdoutOf([&] { QCOMPARE(hidWrite(0, buffer, 64, kHidTimeoutMs), -1); });
        QCOMPARE(printed, errLine(EPIPE));
    }

    // A reply that came after its read gave up must not pass for the answer to
    // the next request.
    void lateReplyIsDroppedBeforeTheNextRequest()
    {
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750);
        QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 1);
        QVERIFY(node.send(QByteArray(64, 'L')));
        QVERIFY(node.send(QByteArray(64, 'M')));
        const QByteArray request = pattern(64);
        QCOMPARE(hidWrite(0, reinterpret_cast<const uint8_t *>(request.constData()), 64, kHidTimeoutMs), 64);
        QCOMPARE(node.receive(), '\0' + request);
        QVERIFY(node.send(pattern(64)));
        uint8_t reply[64] = {};
        QCOMPARE(hidRead(0, reply, 64, kHidTimeoutMs), 64);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply), 64), pattern(64));
        QCOMPARE(hidRead(0, reply, 64, kHidTimeoutMs), 0);   // nothing else was queued
    }

    // Each direction has its own lock: a write goes out while a read waits.
    void readAndWriteInFlightTogether()
    {
        FakeLinuxMachine machine;
        HidSocketNode &node = machine.addSocketHidraw("hidraw0", 0x0483, 0x5750);
        QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 1);
        const int device = node.deviceEnd();
        // The device answers each request with the request itself.
        std::thread echo([device] {
            char request[128];
            const ssize_t n = ::recv(device, request, sizeof request, 0);
            if (n > 1)
                ::send(device, request + 1, size_t(n - 1), 0);
        });
        int32_t readResult = -2;
        uint8_t reply[64] = {};
        std::atomic<pid_t> readerThread{0};
        // Were the locks one, the write would wait for this read to time out,
        // and the read would then see nothing.
        constexpr int32_t kLongerThanTheTest = 5000;
        std::thread reader([&] {
            readerThread = pid_t(::syscall(SYS_gettid));
            readResult = hidRead(0, reply, 64, kLongerThanTheTest);
        });
        QVERIFY(waitUntilPolling(readerThread));
        const QByteArray request = pattern(64);
        const int32_t writeResult = hidWrite(0, reinterpret_cast<const uint8_t *>(request.constData()), 64, kHidTimeoutMs);
        reader.join();
        echo.join();
        QCOMPARE(writeResult, 64);
        QCOMPARE(readResult, 64);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply), 64), request);
    }
};

QTEST_GUILESS_MAIN(TestHidChannel)
#include "test_hid_channel.moc"

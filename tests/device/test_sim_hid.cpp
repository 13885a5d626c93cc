// The simulator's HID face: a socket pair standing in for a hidraw node.

#include "tests/sim/sim_device.h"
#include "tests/sim/sim_hid.h"
#include "tests/support/device_value.h"
#include "tests/support/sim_test_helpers.h"

#include <QtTest>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

// A silent device is given the client's own HID time-out.
constexpr int kSilenceMs = 100;

} // namespace

class TestSimHid : public QObject {
    Q_OBJECT

private slots:
    void hidFaceAnswersOverSocket();
    void hidFaceSilentAndMalformed();
    void hidFaceFailedOpensAndUnplug();
    void hidFaceRepeatsAnswersAndUnplugsMidWrite();
};

void TestSimHid::hidFaceAnswersOverSocket()
{
    SimDevice device;
    SimHid hid(device);
    const int fd = hid.open();
    QVERIFY(fd >= 0);

    QByteArray report(65, '\0');
    report[1] = 0x11;
    QCOMPARE(::write(fd, report.constData(), 65), ssize_t(65));
    QVERIFY(waitReadable(fd, kReplyWaitMs));
    const QByteArray reply = readFd(fd, 65);
    QCOMPARE(reply.size(), 64);   // no report ID in front, as hidraw gives it
    QCOMPARE(reply.left(16), QByteArray("QLX_MBD07_FW402\0", 16));
    QCOMPARE(device.hidRequests(), QList<QByteArray>{report.mid(1)});

    // A fresh open is a fresh link; the old one keeps working until closed.
    const int second = hid.open();
    QVERIFY(second >= 0 && second != fd);
    QCOMPARE(hid.openCount(), 2);
    ::close(fd);
    QCOMPARE(::write(second, report.constData(), 65), ssize_t(65));
    QVERIFY(waitReadable(second, kReplyWaitMs));
    QCOMPARE(readFd(second, 64).size(), 64);
    ::close(second);
}

void TestSimHid::hidFaceSilentAndMalformed()
{
    SimDevice device;
    SimHid hid(device);
    const int fd = hid.open();
    QVERIFY(fd >= 0);

    QByteArray idRequest(65, '\0');
    idRequest[1] = 0x11;
    QByteArray numbered = idRequest;
    numbered[0] = 1;   // a report ID the device does not have
    QCOMPARE(::write(fd, numbered.constData(), 65), ssize_t(65));
    QCOMPARE(::write(fd, idRequest.constData(), 64), ssize_t(64));   // the ID byte forgotten
    QTRY_COMPARE(hid.malformedReports(), (QList<QByteArray>{numbered, idRequest.left(64)}));
    QVERIFY(!waitReadable(fd, 0));
    QVERIFY(device.hidRequests().isEmpty());

    device.setSilent(true);
    QCOMPARE(::write(fd, idRequest.constData(), 65), ssize_t(65));
    QVERIFY(!waitReadable(fd, kSilenceMs));
    QTRY_COMPARE(device.hidRequests().size(), 1);   // heard, not answered
    ::close(fd);
}

void TestSimHid::hidFaceFailedOpensAndUnplug()
{
    SimDevice device;
    SimHid hid(device);
    hid.failNextOpens(1);
    errno = 0;
    QCOMPARE(hid.open(), -1);
    QCOMPARE(errno, EACCES);
    const int fd = hid.open();
    QVERIFY(fd >= 0);

    hid.unplug();
    pollfd pfd{fd, POLLIN, 0};
    QCOMPARE(::poll(&pfd, 1, kReplyWaitMs), 1);
    QVERIFY(pfd.revents & POLLHUP);
    QByteArray report(65, '\0');
    QCOMPARE(::write(fd, report.constData(), 65), ssize_t(-1));
    QCOMPARE(errno, EPIPE);
    errno = 0;
    QCOMPARE(hid.open(), -1);
    QCOMPARE(errno, ENODEV);
    ::close(fd);

    hid.plug();
    const int again = hid.open();
    QVERIFY(again >= 0);
    ::close(again);
}

void TestSimHid::hidFaceRepeatsAnswersAndUnplugsMidWrite()
{
    SimDevice device;
    device.answerEveryRequestTwice(true);
    SimHid hid(device);
    const int fd = hid.open();
    QVERIFY(fd >= 0);

    QByteArray request(65, '\0');
    request[1] = 0x11;   // the id
    QCOMPARE(::write(fd, request.constData(), 65), ssize_t(65));
    QVERIFY(waitReadable(fd, kReplyWaitMs));
    const QByteArray idReply = readFd(fd, 64);
    QCOMPARE(idReply.left(16), QByteArray("QLX_MBD07_FW402\0", 16));
    // Whoever reads the next reply without emptying the queue first gets the
    // copy of the id in place of the device value.
    request[1] = 0x10;
    QCOMPARE(::write(fd, request.constData(), 65), ssize_t(65));
    QVERIFY(waitReadable(fd, kReplyWaitMs));
    QCOMPARE(readFd(fd, 64), idReply);
    QVERIFY(waitReadable(fd, kReplyWaitMs));
    QCOMPARE(readFd(fd, 64).left(8), valueBytes(device.mask()));
    QVERIFY(waitReadable(fd, kReplyWaitMs));
    readFd(fd, 64);   // and its copy

    device.answerEveryRequestTwice(false);
    device.setMode(SimDevice::Mode::Bootloader);
    device.unplugWhenBlockIsWritten(1);
    QByteArray write(65, '\0');
    write[1] = 0x19;
    write[3] = 0x44;   // APP_START + 1 KiB, low 24 bits
    write[5] = 4;      // four bytes
    QCOMPARE(::write(fd, write.constData(), 65), ssize_t(65));
    pollfd pfd{fd, POLLIN, 0};
    QCOMPARE(::poll(&pfd, 1, kReplyWaitMs), 1);
    QVERIFY(pfd.revents & POLLHUP);
    QVERIFY(device.unplugged());
    QVERIFY(device.flashWrites().isEmpty());
    errno = 0;
    QCOMPARE(hid.open(), -1);
    QCOMPARE(errno, ENODEV);
    ::close(fd);
}

QTEST_GUILESS_MAIN(TestSimHid)
#include "test_sim_hid.moc"

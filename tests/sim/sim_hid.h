#pragma once
// SimHid: the device's HID interface as the Linux layer sees a hidraw node.
// Every open() makes a fresh SOCK_SEQPACKET socket pair: the client gets one
// end and uses it as it would a hidraw fd (poll, then one read or write per
// report); a service thread answers on the other end. Time-outs, unanswered
// requests and an unplug therefore run through the client's real code.
//
// On the wire, as hidraw for a device without report IDs: the client writes 65
// bytes (report ID 0 first, stripped here as the USB driver does) and reads
// 64-byte input reports. A write that is not 65 bytes or whose first byte is
// not 0 is recorded as malformed and goes no further.
//
// Constructing a SimHid ignores SIGPIPE in the process: a client writing to an
// unplugged link must get EPIPE, not die.

#include <QByteArray>
#include <QList>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class SimDevice;

class SimHid {
public:
    explicit SimHid(SimDevice &device);
    ~SimHid();   // closes every link and joins its thread
    SimHid(const SimHid &) = delete;
    SimHid &operator=(const SimHid &) = delete;

    SimDevice &device() const { return device_; }

    // The client's end of a fresh link, or -1 with errno set (failing opens,
    // unplugged). The caller owns the fd.
    int open();

    // The next count opens fail with EACCES.
    void failNextOpens(int count);
    // Closes the device's end of every link (the client sees a hang-up) and
    // fails opens with ENODEV until plug().
    void unplug();
    void plug();

    // Returns once the device has taken every request that the client wrote on
    // this link and sent all its answers (or the link is gone), so the client's
    // next read sees every report the device will send. At most 5 s.
    void settle(int clientFd);

    int openCount() const;                    // successful opens so far
    QList<QByteArray> malformedReports() const;

    // CPU time of every service thread of any SimHid that has ended in this
    // process, so a measurement can tell the device's work from the client's.
    static int64_t endedServiceCpuNs();

private:
    struct Link;
    void serve(Link *link);
    void drainEarlierLinksLocked();
    void reapFinishedLocked();

    SimDevice &device_;
    mutable std::mutex lock_;
    std::list<std::unique_ptr<Link>> links_;
    int failOpens_ = 0;
    bool unplugged_ = false;
    int openCount_ = 0;
    // Apart from lock_, which an open holds while it waits for the service threads.
    mutable std::mutex malformedLock_;
    QList<QByteArray> malformed_;
};

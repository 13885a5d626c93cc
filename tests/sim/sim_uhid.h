#pragma once
// SimUhid: the device's HID interface as a real kernel HID device, made through
// /dev/uhid. The kernel's own hid-generic and hidraw drivers bind to it, so the
// client finds it under /sys/class/hidraw and talks to it through /dev/hidrawN
// exactly as it would to the dumper on a USB port. A service thread answers each
// UHID_OUTPUT event with one UHID_INPUT2 report; destroy() is the unplug.
//
// Needs a kernel with uhid (and root): the tests run it in a qemu guest.
//
//     SimDevice device;
//     SimUhid hid(&device);
//     QString why;
//     if (!hid.create(&why)) ...
//     openDevice();   // finds it among the machine's hidraw nodes
//
// A SimUhid without a device is a decoy that never answers. The device's fault
// knobs act here as on the socket face: a device that unplugs itself is
// destroyed, one that answers twice sends two input reports (one after the
// other, so the copy may come after the client's next request).

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class SimDevice;

class SimUhid {
public:
    struct Identity {
        uint16_t vendorId;
        uint16_t productId;
        QByteArray descriptor;
        QByteArray name;
    };
    // 0483:5750, vendor page 0xFF00 usage 1, 64-byte reports without IDs.
    static Identity dumper();
    // A boot keyboard (generic desktop page, usage 6) of another vendor.
    static Identity keyboard();

    explicit SimUhid(SimDevice *device, Identity identity = dumper());
    ~SimUhid();   // destroys the kernel device if it is still there
    SimUhid(const SimUhid &) = delete;
    SimUhid &operator=(const SimUhid &) = delete;

    // Creates the kernel device and waits until its hidraw node is there.
    bool create(QString *why);
    // UHID_DESTROY: the kernel drops the device as it would an unplugged one.
    // Any thread; once.
    void destroy();
    // "hidrawN" of this device, once created.
    QString hidrawName() const;

    // The answer to the next request leaves this many milliseconds late.
    void delayNextAnswer(int ms);

    // Every output report as the kernel handed it over, report ID byte and all.
    QList<QByteArray> outputReports() const;
    // Of those, the ones that were not an output report of 65 bytes behind ID 0.
    QList<QByteArray> malformedReports() const;
    void clearRecords();

private:
    void serve();
    bool handleEvent();
    bool findNode(const QByteArray &uniq);

    SimDevice *device_;
    Identity identity_;
    int fd_ = -1;
    int wake_ = -1;   // eventfd that ends the service thread
    std::thread thread_;
    std::atomic<int> nextDelayMs_{0};
    std::atomic<bool> created_{false};
    QString node_;

    mutable std::mutex lock_;
    QList<QByteArray> outputs_;
    QList<QByteArray> malformed_;
};

#pragma once
// SimEnvironment: the fake Linux machine with simulated dumpers on it. A
// device attached over HID is a hidraw node with the dumper's IDs and report
// descriptor whose opens SimHid answers; one mounted as a drive is a
// SimDriveMount listed in mountinfo, with its removable flag and its label.
//
//     SimDevice device;
//     SimEnvironment machine;
//     machine.attachHid(device);
//     QVERIFY(openDevice());
//
// One environment at a time per process; keep the SimDevices alive longer than
// it (declare them first).

#include "tests/support/fake_linux_machine.h"

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class SimDevice;
class SimDriveMount;
class SimHid;

class SimEnvironment : public FakeLinuxMachine {
public:
    SimEnvironment();
    ~SimEnvironment() override;

    // A hidraw node with the dumper's IDs (0483:5750) and report descriptor,
    // answered by device. Nodes are numbered hidraw0, hidraw1, ... in the order
    // of the attach calls.
    SimHid &attachHid(SimDevice &device);
    // A hidraw node of another device: it opens, but never answers.
    void attachForeignHid(uint16_t vendorId, uint16_t productId);

    // Mounts device's drive and lists it in mountinfo after the mounts made
    // before it. label "" gives no by-label entry. Null, with errorString(),
    // when FUSE can't mount here (check drivesAvailable() first and QSKIP).
    SimDriveMount *mountDrive(SimDevice &device, const QString &label, DriveKind kind = DriveKind::Removable);
    static bool drivesAvailable(QString *why = nullptr);

private:
    void addNode(uint16_t vendorId, uint16_t productId, SimHid *hid);
    int waitMs(int fd, int timeoutMs);

    std::vector<std::unique_ptr<SimDevice>> foreignDevices_;
    std::vector<std::unique_ptr<SimHid>> hids_;
    std::vector<std::unique_ptr<SimDriveMount>> drives_;
    std::mutex linksLock_;
    std::map<int, SimHid *> links_;   // the client's fd of each open
};

#pragma once
// SimEnvironment: the machine as the client's Linux layer sees it, with only
// simulated devices on it. Creating one builds fixture trees in a temporary
// folder (sysfs hidraw entries, dev/block/MAJ:MIN/removable, a dev folder, a
// by-label folder, a mountinfo file) and points platform::linuxConfig() at
// them; the destructor restores the defaults, unmounts and unplugs. Real HID
// devices and USB sticks of the machine are never seen while it lives.
//
//     SimDevice device;
//     SimEnvironment machine;
//     machine.attachHid(device);
//     QVERIFY(openDevice());
//
// One environment at a time per process; keep the SimDevices alive longer than
// it (declare them first).

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class SimDevice;
class SimDriveMount;
class SimHid;

class SimEnvironment {
public:
    enum class DriveKind { Removable, Fixed };

    SimEnvironment();
    ~SimEnvironment();
    SimEnvironment(const SimEnvironment &) = delete;
    SimEnvironment &operator=(const SimEnvironment &) = delete;

    bool isValid() const;
    QString errorString() const;
    QString rootPath() const;

    // A hidraw node with the dumper's IDs (0483:5750) and report descriptor,
    // answered by device. Nodes are numbered hidraw0, hidraw1, ... in the order
    // of the attach calls.
    SimHid &attachHid(SimDevice &device);
    // A hidraw node of another device: it opens, but never answers.
    void attachForeignHid(uint16_t vendorId, uint16_t productId);

    // Mounts device's drive and lists it in mountinfo after the drives mounted
    // before it. label "" gives no by-label entry. Null, with errorString(),
    // when FUSE can't mount here (check drivesAvailable() first and QSKIP).
    SimDriveMount *mountDrive(SimDevice &device, const QString &label,
                              DriveKind kind = DriveKind::Removable);
    static bool drivesAvailable(QString *why = nullptr);

    // The block device that mountinfo and the sysfs and by-label fixtures name
    // for a drive of mountDrive(). FUSE itself mounts without one (major 0),
    // where a USB stick has its disk.
    dev_t blockDeviceOf(const SimDriveMount *drive) const;

    // Mounts listed between the system's root and the drives, as on a machine
    // full of containers or snap packages.
    enum class MountKind {
        FixedDisks,       // one fixed disk each (loop devices 7:0, 7:1, ...)
        BindsOfOneDisk,   // folders of the first fixed disk, mounted elsewhere
        Tmpfs,            // anonymous devices (major 0), which sysfs does not know
    };
    bool addMounts(int count, MountKind kind);

private:
    QString addHidNode(uint16_t vendorId, uint16_t productId, SimHid *hid);
    bool writeMountInfo();
    bool fail(const QString &why);
    int openNode(const std::string &node);
    int waitMs(int fd, int timeoutMs);

    QTemporaryDir root_;
    QString error_;
    int nextHidraw_ = 0;
    QByteArray extraMounts_;   // their mountinfo lines
    int extraMountCount_ = 0;
    int fixedDisks_ = 0;
    std::vector<std::unique_ptr<SimDevice>> foreignDevices_;
    std::vector<std::unique_ptr<SimHid>> hids_;
    std::vector<std::unique_ptr<SimDriveMount>> drives_;
    std::mutex nodesLock_;
    std::map<std::string, SimHid *> nodes_;
    std::map<int, SimHid *> links_;   // the client's fd of each open
};

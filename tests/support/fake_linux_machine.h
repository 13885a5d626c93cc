#pragma once
// FakeLinuxMachine: the machine as the client's Linux layer sees it, built in a
// temporary folder: sys/class/hidraw entries, sys/dev/block/MAJ:MIN/removable
// flags, dev/disk/by-label links with the block nodes they point to, and a
// mountinfo file that starts with the system's root mount. Creating one points
// platform::linuxConfig() at it; the destructor closes what the HID channel
// still holds of it and restores the defaults. The real HID devices and mounts
// of the machine never show through.
//
//     FakeLinuxMachine machine;
//     HidSocketNode &node = machine.addSocketHidraw("hidraw0", kDumperVendorId, kDumperProductId,
//                                                   kDumperReportDescriptor);
//     QCOMPARE(hidOpen(1, kDumperVendorId, kDumperProductId, -1, -1), 1);
//     QVERIFY(node.send(reply));
//
// One machine at a time per process. Relative paths are inside its folder.
// Creating one ignores SIGPIPE in the process, as a write to a socket node
// whose device end is gone must fail, not end the test.

#include "tests/support/dumper_descriptor.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

// A hidraw node played by socket pairs: every open makes a fresh pair, hands
// one end to the layer and keeps the other, the device's end, for the test.
class HidSocketNode {
public:
    HidSocketNode() = default;
    ~HidSocketNode();
    HidSocketNode(const HidSocketNode &) = delete;
    HidSocketNode &operator=(const HidSocketNode &) = delete;

    // The layer's end of a fresh pair, or -1 with errno set.
    int open();
    // A node that refuses to open, with EACCES.
    void setOpenable(bool openable) { openable_ = openable; }

    bool opened() const { return deviceEnd_ >= 0; }
    int deviceEnd() const { return deviceEnd_; }
    // One report from the device, or what the layer wrote (null when nothing is there).
    bool send(const QByteArray &report) const;
    QByteArray receive() const;
    // The layer has closed its end: the device's end reads end of file.
    bool closedByLayer() const;
    // Closes the device's end, as a device that is pulled out.
    void unplug();

private:
    int deviceEnd_ = -1;
    bool openable_ = true;
};

class FakeLinuxMachine {
public:
    enum class DriveKind { Removable, Fixed };

    FakeLinuxMachine();
    virtual ~FakeLinuxMachine();
    FakeLinuxMachine(const FakeLinuxMachine &) = delete;
    FakeLinuxMachine &operator=(const FakeLinuxMachine &) = delete;

    bool isValid() const { return error_.isEmpty(); }
    QString errorString() const { return error_; }
    QString path(const QString &relative = {}) const;
    bool write(const QString &relative, const QByteArray &content);
    bool link(const QString &relative, const QString &target);

    // ---- HID interfaces ----------------------------------------------------------
    // Opens a node for the layer: a file descriptor, or -1 with errno set.
    using NodeOpener = std::function<int()>;

    // The sysfs entry alone: class/hidraw/<name>/device/uevent with these IDs,
    // and report_descriptor.
    bool addHidrawEntry(const QString &name, uint16_t vendorId, uint16_t productId, const QByteArray &descriptor);
    // The node dev/<name>, which opens through opener; a node nobody added
    // fails with ENOENT.
    void addHidNode(const QString &name, NodeOpener opener);
    // Both, named hidraw0, hidraw1, ... in the order of these calls.
    QString addHidraw(uint16_t vendorId, uint16_t productId, const QByteArray &descriptor, NodeOpener opener);
    // Both, the node played by socket pairs; the machine keeps it.
    HidSocketNode &addSocketHidraw(const QString &name, uint16_t vendorId, uint16_t productId,
                                   const QByteArray &descriptor = kDumperReportDescriptor);

    // ---- drives ------------------------------------------------------------------
    // A line of mountinfo, after every line before it.
    bool addMountInfoLine(const QByteArray &line);
    // All of mountinfo instead, the system's root line included.
    bool setMountInfo(const QByteArray &content);
    bool setRemovable(dev_t number, DriveKind kind);
    // A block node with this number, and a by-label link named for label as
    // udev names it (unsafe bytes as \xHH) pointing to it. mknod needs root.
    bool addVolumeLabel(const QString &label, dev_t number);
    // A plain folder, listed in mountinfo as a mount of its own block device
    // with its removable flag. Empty root on failure.
    struct FolderDrive {
        QString root;   // as the channel names it, with a '/' behind
        dev_t number = 0;
    };
    FolderDrive addFolderDrive(DriveKind kind);
    // count mounts of fixed disks (loop devices 7:0, 7:1, ...), as on a
    // machine full of containers or snap packages.
    bool addFixedMounts(int count);
    // count folders of the first fixed disk mounted elsewhere (bind mounts);
    // that disk is added when there is none yet.
    bool addBindMounts(int count);
    // count tmpfs mounts: anonymous devices (major 0), which sysfs does not know.
    bool addTmpfsMounts(int count);

protected:
    bool fail(const QString &why);

private:
    int openNode(const std::string &node);
    bool writeMountInfo();

    QTemporaryDir root_;
    QString error_;
    int nextHidraw_ = 0;
    int folderDrives_ = 0;
    int fixedMounts_ = 0;
    int otherMounts_ = 0;
    int labelNodes_ = 0;
    QByteArray mountInfo_;
    std::mutex nodesLock_;   // the layer may open nodes from another thread
    std::map<std::string, NodeOpener> nodes_;
    std::map<QString, std::unique_ptr<HidSocketNode>> socketNodes_;
};

#include "tests/sim/sim_environment.h"

#include "device/platform/linux_config.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_hid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Vendor usage page, one application collection, a 64-byte input and a 64-byte
// output report, no report IDs: what the dumper's firmware declares.
const QByteArray kReportDescriptor = QByteArray::fromHex(
    "0600ff"      // Usage Page (Vendor 0xFF00)
    "0901"        // Usage (1)
    "a101"        // Collection (Application)
    "0902"        //   Usage (2)
    "1500"        //   Logical Minimum (0)
    "26ff00"      //   Logical Maximum (255)
    "7508"        //   Report Size (8)
    "9540"        //   Report Count (64)
    "8102"        //   Input (Data, Variable, Absolute)
    "0903"        //   Usage (3)
    "1500"        //   Logical Minimum (0)
    "26ff00"      //   Logical Maximum (255)
    "7508"        //   Report Size (8)
    "9540"        //   Report Count (64)
    "9102"        //   Output (Data, Variable, Absolute)
    "c0");        // End Collection

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The names udev gives by-label links: unsafe bytes as \xHH.
QString byLabelName(const QString &label)
{
    QString name;
    for (const char c : label.toUtf8()) {
        const uint8_t byte = uint8_t(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || std::strchr("#+-.:=@_", c) != nullptr || byte >= 0x80)
            name += QChar(c);
        else
            name += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return name;
}

// Whole SCSI disks from sdh on, as USB sticks appear: apart from the loop
// devices of the fixed mounts and unlikely to be the machine's root.
dev_t standInBlockDevice(int driveIndex) { return makedev(8, unsigned(16 * (driveIndex + 7))); }

} // namespace

SimEnvironment::SimEnvironment()
{
    if (!root_.isValid()) {
        fail(QStringLiteral("no temporary folder"));
        return;
    }
    const QString root = root_.path();
    QDir().mkpath(root + "/sys/class/hidraw");
    QDir().mkpath(root + "/sys/dev/block");
    QDir().mkpath(root + "/dev/disk/by-label");
    QDir().mkpath(root + "/mnt");
    writeMountInfo();

    platform::LinuxConfig &config = platform::linuxConfig();
    config.sysRoot = QFile::encodeName(root + "/sys").toStdString();
    config.devRoot = QFile::encodeName(root + "/dev").toStdString();
    config.mountInfo = QFile::encodeName(root + "/mountinfo").toStdString();
    config.byLabelDir = QFile::encodeName(root + "/dev/disk/by-label").toStdString();
    config.openHidNode = [this](const std::string &node) { return openNode(node); };
    config.hidWaitMs = [this](int fd, int timeoutMs) { return waitMs(fd, timeoutMs); };
}

SimEnvironment::~SimEnvironment()
{
    platform::resetLinuxConfig();
    drives_.clear();
    hids_.clear();
}

bool SimEnvironment::isValid() const { return error_.isEmpty(); }
QString SimEnvironment::errorString() const { return error_; }
QString SimEnvironment::rootPath() const { return root_.path(); }

bool SimEnvironment::fail(const QString &why)
{
    if (error_.isEmpty())
        error_ = why;
    return false;
}

SimHid &SimEnvironment::attachHid(SimDevice &device)
{
    hids_.push_back(std::make_unique<SimHid>(device));
    addHidNode(uint16_t(kDumperVendorId), uint16_t(kDumperProductId), hids_.back().get());
    return *hids_.back();
}

void SimEnvironment::attachForeignHid(uint16_t vendorId, uint16_t productId)
{
    foreignDevices_.push_back(std::make_unique<SimDevice>());
    foreignDevices_.back()->setSilent(true);
    hids_.push_back(std::make_unique<SimHid>(*foreignDevices_.back()));
    addHidNode(vendorId, productId, hids_.back().get());
}

QString SimEnvironment::addHidNode(uint16_t vendorId, uint16_t productId, SimHid *hid)
{
    const QString name = QStringLiteral("hidraw%1").arg(nextHidraw_++);
    const QString deviceDir = root_.path() + "/sys/class/hidraw/" + name + "/device";
    const QString hidId = QStringLiteral("%1:%2").arg(vendorId, 8, 16, QLatin1Char('0')).arg(productId, 8, 16, QLatin1Char('0')).toUpper();
    const QByteArray uevent = "DRIVER=hid-generic\n"
                              "HID_ID=0003:" + hidId.toLatin1() + "\n"
                              "HID_NAME=Simulated " + name.toLatin1() + "\n"
                              "HID_PHYS=usb-sim-1/input0\n"
                              "HID_UNIQ=\n"
                              "MODALIAS=hid:b0003g0001v" + hidId.left(8).toLatin1() + "p" + hidId.mid(9).toLatin1() + "\n";
    if (!writeFile(deviceDir + "/uevent", uevent) || !writeFile(deviceDir + "/report_descriptor", kReportDescriptor))
        fail(QStringLiteral("cannot write the sysfs entry of ") + name);
    // The node itself: the client stats nothing here, but a real one exists.
    const QString node = root_.path() + "/dev/" + name;
    writeFile(node, {});
    std::lock_guard<std::mutex> l(nodesLock_);
    nodes_[QFile::encodeName(node).toStdString()] = hid;
    return node;
}

int SimEnvironment::openNode(const std::string &node)
{
    SimHid *hid = nullptr;
    {
        std::lock_guard<std::mutex> l(nodesLock_);
        const auto it = nodes_.find(node);
        if (it != nodes_.end())
            hid = it->second;
    }
    if (!hid) {
        errno = ENOENT;
        return -1;
    }
    const int fd = hid->open();
    if (fd >= 0) {
        std::lock_guard<std::mutex> l(nodesLock_);
        links_[fd] = hid;
    }
    return fd;
}

int SimEnvironment::waitMs(int fd, int timeoutMs)
{
    // The simulator answers within microseconds; only a machine busy with other
    // tests delays it. A silent device keeps the real time-out.
    constexpr int kAnsweringDeviceWaitMs = 10000;
    SimHid *hid = nullptr;
    {
        std::lock_guard<std::mutex> l(nodesLock_);
        const auto it = links_.find(fd);
        if (it != links_.end())
            hid = it->second;
    }
    if (!hid || hid->device().silent())
        return timeoutMs;
    // Every answer the device will give is on the link before the client looks:
    // a second copy must not come after the client's next request.
    hid->settle(fd);
    return std::max(timeoutMs, kAnsweringDeviceWaitMs);
}

SimDriveMount *SimEnvironment::mountDrive(SimDevice &device, const QString &label, DriveKind kind)
{
    const int index = int(drives_.size());
    const QString mountPoint = root_.path() + QStringLiteral("/mnt/drive%1").arg(index);
    QDir().mkpath(mountPoint);
    auto mount = std::make_unique<SimDriveMount>(device, mountPoint);
    if (!mount->isMounted()) {
        fail(mount->errorString());
        return nullptr;
    }
    if (mount->deviceNumber() == 0) {
        fail(QStringLiteral("the mount of drive %1 is not in mountinfo").arg(index));
        return nullptr;
    }
    const dev_t number = standInBlockDevice(index);
    const QString majorMinor = QStringLiteral("%1:%2").arg(major(number)).arg(minor(number));
    if (!writeFile(root_.path() + "/sys/dev/block/" + majorMinor + "/removable",
                   kind == DriveKind::Removable ? "1\n" : "0\n")) {
        fail(QStringLiteral("cannot write removable of ") + majorMinor);
        return nullptr;
    }
    // A block node with the mount's numbers, for the by-label link to resolve to.
    const QString blockNode = root_.path() + QStringLiteral("/dev/simdisk%1").arg(index);
    if (::mknod(QFile::encodeName(blockNode).constData(), S_IFBLK | 0600, number) != 0) {
        fail(QStringLiteral("mknod %1: %2").arg(blockNode, QString::fromLocal8Bit(std::strerror(errno))));
        return nullptr;
    }
    if (!label.isEmpty()) {
        const QString link = root_.path() + "/dev/disk/by-label/" + byLabelName(label);
        const QByteArray target = QFile::encodeName(QStringLiteral("../../simdisk%1").arg(index));
        if (::symlink(target.constData(), QFile::encodeName(link).constData()) != 0) {
            fail(QStringLiteral("cannot link ") + link);
            return nullptr;
        }
    }
    drives_.push_back(std::move(mount));
    writeMountInfo();
    return drives_.back().get();
}

bool SimEnvironment::drivesAvailable(QString *why) { return SimDriveMount::available(why); }

dev_t SimEnvironment::blockDeviceOf(const SimDriveMount *drive) const
{
    for (size_t index = 0; index < drives_.size(); ++index) {
        if (drives_[index].get() == drive)
            return standInBlockDevice(int(index));
    }
    return 0;
}

bool SimEnvironment::addMounts(int count, MountKind kind)
{
    const QByteArray folder = QFile::encodeName(root_.path()) + "/mnt/";
    if (kind == MountKind::BindsOfOneDisk && fixedDisks_ == 0 && !addMounts(1, MountKind::FixedDisks))
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(1000 + extraMountCount_);
        const QByteArray serial = QByteArray::number(extraMountCount_++);
        switch (kind) {
        case MountKind::FixedDisks: {
            const QByteArray number = QByteArray::number(fixedDisks_++);
            if (!writeFile(root_.path() + "/sys/dev/block/7:" + number + "/removable", "0\n"))
                return fail(QStringLiteral("cannot write removable of 7:") + number);
            extraMounts_ += id + " 1 7:" + number + " / " + folder + "fixed" + number
                            + " ro,nodev,relatime shared:9 - squashfs /dev/loop" + number + " ro\n";
            break;
        }
        case MountKind::BindsOfOneDisk:
            extraMounts_ += id + " 1 7:0 /data/" + serial + " " + folder + "bind" + serial
                            + " rw,relatime shared:9 - squashfs /dev/loop0 ro\n";
            break;
        case MountKind::Tmpfs:
            // Minors past those the machine hands out early, so they stay apart
            // from the root's.
            extraMounts_ += id + " 1 0:" + id + " / " + folder + "tmp" + serial
                            + " rw,nosuid,nodev shared:10 - tmpfs tmpfs rw,size=65536k,mode=755\n";
            break;
        }
    }
    return writeMountInfo();
}

// The system's root mount, the extra mounts, then our drives in mount order: the lines are the
// kernel's own, but no other mount of the machine shows through, and each drive
// is listed under its stand-in block device.
bool SimEnvironment::writeMountInfo()
{
    QByteArray content;
    QFile real("/proc/self/mountinfo");
    if (real.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : real.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 4 && fields[4] == "/") {
                content += line + '\n';
                break;
            }
        }
    }
    content += extraMounts_;
    for (size_t index = 0; index < drives_.size(); ++index) {
        QList<QByteArray> fields = drives_[index]->mountInfoLine().split(' ');
        if (fields.size() < 3)
            continue;
        const dev_t number = standInBlockDevice(int(index));
        fields[2] = QByteArray::number(major(number)) + ':' + QByteArray::number(minor(number));
        content += fields.join(' ') + '\n';
    }
    if (!writeFile(root_.path() + "/mountinfo", content))
        return fail(QStringLiteral("cannot write mountinfo"));
    return true;
}

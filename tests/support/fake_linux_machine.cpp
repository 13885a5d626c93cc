/*
 * Builds a fake Linux system in a temporary folder and points platform::linuxConfig at it, so the
 * client's Linux code reads these files instead of the machine's. The fake holds hidraw entries in
 * sysfs, removable flags, by-label links and a mountinfo file. mountInfo_ holds the file's whole
 * text; each mount method appends to it and rewrites the file. Opening a hidraw node goes through
 * config.openHidNode to openNode, which calls the opener registered for that /dev path. A socket
 * node hands the client one end of a SOCK_SEQPACKET pair and keeps the other for the test to play
 * the device. error_ keeps only the first failure's reason.
 */
#include "tests/support/fake_linux_machine.h"

#include "device/hid_channel.h"
#include "device/platform/linux_config.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Folder drives are block devices of a major number kept for local use, so
// that none can be the number of the real root mount listed beside them.
constexpr unsigned kFolderDriveMajor = 60;

// In "major:minor" form, as mountinfo and sys/dev/block name devices, e.g. "60:2".
QString majorMinor(dev_t number) { return QStringLiteral("%1:%2").arg(major(number)).arg(minor(number)); }

// The names udev gives by-label links: unsafe bytes as \xHH.
QString byLabelName(const QString &label)
{
    QString name;
    // Goes byte by byte over the UTF-8, so "MY DISK" becomes "MY\x20DISK" and bytes from 0x80 up
    // pass unchanged.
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

// The kernel's own line of the system's root mount, so the fake list reads
// like a real one; a made-up one where /proc has none.
QByteArray rootMountLine()
{
    QFile real(QStringLiteral("/proc/self/mountinfo"));
    if (real.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : real.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // Field 4 of a mountinfo line is the mount point, so this is the first line mounted at
            // "/".
            if (fields.size() > 4 && fields[4] == "/")
                return line + '\n';
        }
    }
    return "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n";
}

} // namespace

// ---- HidSocketNode --------------------------------------------------------------

HidSocketNode::~HidSocketNode()
{
    if (deviceEnd_ >= 0)
        ::close(deviceEnd_);
}

int HidSocketNode::open()
{
    // Refuses the open the way a hidraw node without permission would.
    if (!openable_) {
        errno = EACCES;
        return -1;
    }
    // Datagrams keep report boundaries, as hidraw does.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    // Each open replaces the device end, so the client end of an earlier open sees its peer hang
    // up.
    if (deviceEnd_ >= 0)
        ::close(deviceEnd_);
    deviceEnd_ = pair[1];
    return pair[0];
}

bool HidSocketNode::send(const QByteArray &report) const
{
    return ::send(deviceEnd_, report.constData(), size_t(report.size()), 0) == ssize_t(report.size());
}

QByteArray HidSocketNode::receive() const
{
    char buffer[1024];
    // Non-blocking: an empty array when no report waits. The buffer is larger than any report, so
    // a datagram is not cut short.
    const ssize_t n = ::recv(deviceEnd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? QByteArray() : QByteArray(buffer, int(n));
}

bool HidSocketNode::closedByLayer() const
{
    char byte;
    // On a SEQPACKET socket only a zero return means the client end has been closed.
    return ::recv(deviceEnd_, &byte, 1, MSG_DONTWAIT) == 0;
}

void HidSocketNode::unplug()
{
    if (deviceEnd_ >= 0)
        ::close(deviceEnd_);
    // From here on send() fails.
    deviceEnd_ = -1;
}

// ---- FakeLinuxMachine -----------------------------------------------------------

FakeLinuxMachine::FakeLinuxMachine()
{
    if (!root_.isValid()) {
        fail(QStringLiteral("no temporary folder"));
        return;
    }
    // The layer writes reports with write(), and a socket node whose device end
    // is gone would raise SIGPIPE; hidraw fails such a write with ENODEV.
    std::signal(SIGPIPE, SIG_IGN);
    QDir().mkpath(path("sys/class/hidraw"));
    QDir().mkpath(path("sys/dev/block"));
    QDir().mkpath(path("dev/disk/by-label"));
    // Every fake list starts with the root mount line, and the lines the tests add come after it.
    mountInfo_ = rootMountLine();
    writeMountInfo();

    platform::LinuxConfig &config = platform::linuxConfig();
    config.sysRoot = QFile::encodeName(path("sys")).toStdString();
    config.devRoot = QFile::encodeName(path("dev")).toStdString();
    config.mountInfo = QFile::encodeName(path("mountinfo")).toStdString();
    config.byLabelDir = QFile::encodeName(path("dev/disk/by-label")).toStdString();
    // The lambda holds this, so the machine must stay alive while the config is in use; the
    // destructor resets the config.
    config.openHidNode = [this](const std::string &node) { return openNode(node); };
}

FakeLinuxMachine::~FakeLinuxMachine()
{
    // The channel's list must not outlive the nodes it opened here.
    hidOpen(0, 0, 0, 0, 0);
    platform::resetLinuxConfig();
}

QString FakeLinuxMachine::path(const QString &relative) const
{
    return relative.isEmpty() ? root_.path() : root_.path() + '/' + relative;
}

bool FakeLinuxMachine::fail(const QString &why)
{
    // A later failure never overwrites the first reason.
    if (error_.isEmpty())
        error_ = why;
    return false;
}

bool FakeLinuxMachine::write(const QString &relative, const QByteArray &content)
{
    // Yields false with the reason kept; the callers chain these with &&.
    return writeFile(path(relative), content) || fail(QStringLiteral("cannot write ") + relative);
}

bool FakeLinuxMachine::link(const QString &relative, const QString &target)
{
    QDir().mkpath(QFileInfo(path(relative)).path());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()) == 0
           || fail(QStringLiteral("cannot link ") + relative);
}

bool FakeLinuxMachine::addHidrawEntry(const QString &name, uint16_t vendorId, uint16_t productId,
                                      const QByteArray &descriptor)
{
    // Eight upper-case hex digits each, e.g. vendor 0x0483 and product 0x5750 give
    // "00000483:00005750"; MODALIAS splits that text again at the colon.
    const QString hidId = QStringLiteral("%1:%2")
                              .arg(vendorId, 8, 16, QLatin1Char('0'))
                              .arg(productId, 8, 16, QLatin1Char('0'))
                              .toUpper();
    // HID_UNIQ is empty, so a search by uniq text never finds a fake entry.
    const QByteArray uevent = "DRIVER=hid-generic\n"
                              "HID_ID=0003:" + hidId.toLatin1() + "\n"
                              "HID_NAME=Fake " + name.toLatin1() + "\n"
                              "HID_PHYS=usb-fake-1/input0\n"
                              "HID_UNIQ=\n"
                              "MODALIAS=hid:b0003g0001v" + hidId.left(8).toLatin1() + "p" + hidId.mid(9).toLatin1() + "\n";
    const QString device = "sys/class/hidraw/" + name + "/device/";
    return write(device + "uevent", uevent) && write(device + "report_descriptor", descriptor);
}

void FakeLinuxMachine::addHidNode(const QString &name, NodeOpener opener)
{
    std::lock_guard<std::mutex> locker(nodesLock_);
    // Keyed by the encoded path under the fake dev folder; a second node of the same name replaces
    // the first opener.
    nodes_[QFile::encodeName(path("dev/" + name)).toStdString()] = std::move(opener);
}

QString FakeLinuxMachine::addHidraw(uint16_t vendorId, uint16_t productId, const QByteArray &descriptor,
                                    NodeOpener opener)
{
    const QString name = QStringLiteral("hidraw%1").arg(nextHidraw_++);
    addHidrawEntry(name, vendorId, productId, descriptor);
    addHidNode(name, std::move(opener));
    return name;
}

HidSocketNode &FakeLinuxMachine::addSocketHidraw(const QString &name, uint16_t vendorId, uint16_t productId,
                                                 const QByteArray &descriptor)
{
    // Replaces any earlier socket node of that name, whose destructor closes its device end.
    std::unique_ptr<HidSocketNode> &node = socketNodes_[name];
    node = std::make_unique<HidSocketNode>();
    addHidrawEntry(name, vendorId, productId, descriptor);
    HidSocketNode *played = node.get();
    // The node lives in socketNodes_ as long as the machine, so the raw pointer stays valid for
    // the opener.
    addHidNode(name, [played] { return played->open(); });
    return *played;
}

int FakeLinuxMachine::openNode(const std::string &node)
{
    // The opener is copied under the lock and called outside it, so it can take time or add nodes
    // without blocking or deadlocking other opens.
    NodeOpener opener;
    {
        std::lock_guard<std::mutex> locker(nodesLock_);
        const auto it = nodes_.find(node);
        if (it != nodes_.end())
            opener = it->second;
    }
    if (!opener) {
        errno = ENOENT;
        return -1;
    }
    return opener();
}

bool FakeLinuxMachine::writeMountInfo() { return write(QStringLiteral("mountinfo"), mountInfo_); }

bool FakeLinuxMachine::addMountInfoLine(const QByteArray &line)
{
    // Adds the newline when it is missing, so the next line starts on a line of its own.
    mountInfo_ += line.endsWith('\n') ? line : line + '\n';
    return writeMountInfo();
}

bool FakeLinuxMachine::setMountInfo(const QByteArray &content)
{
    mountInfo_ = content;
    return writeMountInfo();
}

bool FakeLinuxMachine::setRemovable(dev_t number, DriveKind kind)
{
    return write("sys/dev/block/" + majorMinor(number) + "/removable", kind == DriveKind::Removable ? "1\n" : "0\n");
}

bool FakeLinuxMachine::addVolumeLabel(const QString &label, dev_t number)
{
    const QString node = QStringLiteral("dev/labelled%1").arg(labelNodes_++);
    // A real block-device node with the given number; failure is recorded with strerror. The link
    // is relative, "../../labelledN" from dev/disk/by-label.
    if (::mknod(QFile::encodeName(path(node)).constData(), S_IFBLK | 0600, number) != 0)
        return fail(QStringLiteral("mknod %1: %2").arg(node, QString::fromLocal8Bit(std::strerror(errno))));
    return link("dev/disk/by-label/" + byLabelName(label), "../../" + QFileInfo(node).fileName());
}

FakeLinuxMachine::FolderDrive FakeLinuxMachine::addFolderDrive(DriveKind kind)
{
    const int index = folderDrives_++;
    const QString folder = path(QStringLiteral("drives/drive%1").arg(index));
    // Drive 2, for example, is 60:2 and is mounted at drives/drive2 with mount ID 32.
    const dev_t number = makedev(kFolderDriveMajor, unsigned(index));
    if (!QDir().mkpath(folder) || !setRemovable(number, kind)
        || !addMountInfoLine(QStringLiteral("%1 1 %2 / %3 rw,relatime - vfat /dev/sdx rw")
                                 .arg(30 + index)
                                 .arg(majorMinor(number), folder)
                                 .toUtf8()))
        return {};
    return {folder + '/', number};
}

bool FakeLinuxMachine::addFixedMounts(int count)
{
    const int first = fixedMounts_;
    // Numbering continues from earlier calls: loop device 7:i, mount ID 1000+i, mount point
    // mnt/fixedi. A failed flag returns before mountInfo_ changes.
    fixedMounts_ += count;
    QByteArray lines;
    for (int i = first; i < first + count; ++i) {
        const QByteArray number = QByteArray::number(i);
        if (!setRemovable(makedev(7, unsigned(i)), DriveKind::Fixed))
            return false;
        lines += QByteArray::number(1000 + i) + " 1 7:" + number + " / " + QFile::encodeName(path()) + "/mnt/fixed"
                 + number + " ro,nodev,relatime shared:9 - squashfs /dev/loop" + number + " ro\n";
    }
    mountInfo_ += lines;
    return writeMountInfo();
}

bool FakeLinuxMachine::addBindMounts(int count)
{
    // Every bind line reuses 7:0 and /dev/loop0 with root /data/N, so the first fixed mount must
    // exist.
    if (fixedMounts_ == 0 && !addFixedMounts(1))
        return false;
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        const QByteArray serial = QByteArray::number(otherMounts_++);
        // The ID is 30000 plus the counter after its increment, so bind and tmpfs lines share one
        // sequence and never repeat an ID.
        lines += QByteArray::number(30000 + otherMounts_) + " 1 7:0 /data/" + serial + " " + QFile::encodeName(path())
                 + "/mnt/bind" + serial + " rw,relatime shared:9 - squashfs /dev/loop0 ro\n";
    }
    mountInfo_ += lines;
    return writeMountInfo();
}

bool FakeLinuxMachine::addTmpfsMounts(int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        const QByteArray serial = QByteArray::number(otherMounts_++);
        // Minors past those the kernel hands out at boot, apart from the root's.
        lines += QByteArray::number(30000 + otherMounts_) + " 1 0:" + QByteArray::number(1000 + otherMounts_) + " / "
                 + QFile::encodeName(path()) + "/mnt/tmp" + serial
                 + " rw,nosuid,nodev shared:10 - tmpfs tmpfs rw,size=65536k,mode=755\n";
    }
    mountInfo_ += lines;
    return writeMountInfo();
}

#include "tests/sim/sim_environment.h"

#include "device/link_constants.h"
#include "device/platform/linux_config.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_hid.h"

#include <QDir>

#include <algorithm>
#include <poll.h>
#include <sys/sysmacros.h>

namespace {

// A major number kept for local use, as the fake machine's folder drives have,
// so that no drive can be the number of the real root mount listed beside it.
constexpr unsigned kSimDriveMajor = 61;

} // namespace

SimEnvironment::SimEnvironment()
{
    QDir().mkpath(path("mnt"));
    platform::linuxConfig().hidWaitMs = [this](int fd, int timeoutMs) { return waitMs(fd, timeoutMs); };
}

SimEnvironment::~SimEnvironment()
{
    platform::linuxConfig().hidWaitMs = nullptr;
    drives_.clear();
    hids_.clear();
}

SimHid &SimEnvironment::attachHid(SimDevice &device)
{
    hids_.push_back(std::make_unique<SimHid>(device));
    addNode(uint16_t(kDumperVendorId), uint16_t(kDumperProductId), hids_.back().get());
    return *hids_.back();
}

void SimEnvironment::attachForeignHid(uint16_t vendorId, uint16_t productId)
{
    foreignDevices_.push_back(std::make_unique<SimDevice>());
    foreignDevices_.back()->setSilent(true);
    hids_.push_back(std::make_unique<SimHid>(*foreignDevices_.back()));
    addNode(vendorId, productId, hids_.back().get());
}

void SimEnvironment::addNode(uint16_t vendorId, uint16_t productId, SimHid *hid)
{
    addHidraw(vendorId, productId, kDumperReportDescriptor, [this, hid] {
        const int fd = hid->open();
        if (fd >= 0) {
            std::lock_guard<std::mutex> locker(linksLock_);
            links_[fd] = hid;
        }
        return fd;
    });
}

int SimEnvironment::waitMs(int fd, int timeoutMs)
{
    // The simulator answers within microseconds; only a machine busy with other
    // tests delays it. A silent device keeps the real time-out.
    constexpr int kAnsweringDeviceWaitMs = 10000;
    SimHid *hid = nullptr;
    {
        std::lock_guard<std::mutex> locker(linksLock_);
        const auto it = links_.find(fd);
        if (it != links_.end())
            hid = it->second;
    }
    if (!hid || hid->device().silent())
        return timeoutMs;
    // Every answer the device will give is on the link before the client looks:
    // a second copy must not come after the client's next request.
    hid->settle(fd);
    // A request it left unanswered gets nothing more: the real time-out.
    pollfd pending{fd, POLLIN, 0};
    if (::poll(&pending, 1, 0) == 0)
        return timeoutMs;
    return std::max(timeoutMs, kAnsweringDeviceWaitMs);
}

SimDriveMount *SimEnvironment::mountDrive(SimDevice &device, const QString &label, DriveKind kind)
{
    const int index = int(drives_.size());
    const QString mountPoint = path(QStringLiteral("mnt/drive%1").arg(index));
    QDir().mkpath(mountPoint);
    auto mount = std::make_unique<SimDriveMount>(device, mountPoint);
    if (!mount->isMounted()) {
        fail(mount->errorString());
        return nullptr;
    }
    QList<QByteArray> fields = mount->mountInfoLine().split(' ');
    if (mount->deviceNumber() == 0 || fields.size() < 3) {
        fail(QStringLiteral("the mount of drive %1 is not in mountinfo").arg(index));
        return nullptr;
    }
    // FUSE mounts on an anonymous device (major 0), which no USB stick has:
    // the drive is listed under a block device of its own.
    const dev_t number = makedev(kSimDriveMajor, unsigned(index));
    fields[2] = QByteArray::number(major(number)) + ':' + QByteArray::number(minor(number));
    if (!setRemovable(number, kind) || (!label.isEmpty() && !addVolumeLabel(label, number))
        || !addMountInfoLine(fields.join(' ')))
        return nullptr;
    drives_.push_back(std::move(mount));
    return drives_.back().get();
}

bool SimEnvironment::drivesAvailable(QString *why) { return SimDriveMount::available(why); }

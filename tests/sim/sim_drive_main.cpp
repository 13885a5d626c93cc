// dumper-sim-drive: mounts the simulated device's drive on a folder until it
// is told to stop (SIGTERM, SIGINT or SIGHUP), for a client that runs in
// another process, such as the Windows layer under Wine.
//
//     dumper-sim-drive MOUNT_POINT [device options] [--label TEXT]
//                      [--no-page-cache] [--traffic FILE] [--flash FILE]
//                      [--damaged-file NAME:SIZE:FROM]
//
// Prints "mounted" once the drive answers. It also stops when the process that
// started it ends, however that ends. On the way out it unmounts and writes the
// command traffic (SimDriveMount::commandTraffic) into the traffic FILE, and
// the device's flash (SimDevice::flash) into the flash FILE. A damaged file
// holds SIZE bytes 'a' to 'z' over and over; reads fail from byte FROM on.
// Exits 77, with the reason, where FUSE can't mount here.

#include "tests/sim/sim_device.h"
#include "tests/sim/sim_device_options.h"
#include "tests/sim/sim_drive.h"

#include <QFile>
#include <QStringList>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

namespace {

constexpr int kCannotMount = 77;

int usage(const QString &why)
{
    std::fprintf(stderr, "dumper-sim-drive: %s\n", qPrintable(why));
    std::fprintf(stderr, "usage: dumper-sim-drive MOUNT_POINT [--bootloader] [--id TEXT] [--mask HEX] "
                         "[--build N] [--generation 2|3] [--label TEXT] [--no-page-cache] [--traffic FILE] [--flash FILE] "
                         "[--damaged-file NAME:SIZE:FROM]\n");
    return 2;
}

// An empty name asks for nothing.
bool writeFile(const QString &name, const QByteArray &content)
{
    if (name.isEmpty())
        return true;
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        std::fprintf(stderr, "dumper-sim-drive: cannot write %s\n", qPrintable(name));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments = programArguments(argc, argv);

    SimDevice device;
    QString error;
    if (!takeDeviceOptions(arguments, device, &error))
        return usage(error);
    SimDriveOptions options;
    QString trafficFile;
    QString flashFile;
    QString mountPoint;
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        if (argument == "--no-page-cache") {
            options.pageCache = false;
        } else if (argument == "--damaged-file" && !arguments.isEmpty()) {
            const QStringList parts = arguments.takeFirst().split(':');
            bool sizeOk = false;
            bool fromOk = false;
            const int size = parts.value(1).toInt(&sizeOk);
            options.damagedFrom = parts.value(2).toInt(&fromOk);
            if (parts.size() != 3 || parts[0].isEmpty() || !sizeOk || !fromOk || size < 0)
                return usage("--damaged-file wants NAME:SIZE:FROM");
            options.damagedFileName = parts[0].toUtf8();
            options.damagedFileBytes.resize(size);
            for (int i = 0; i < size; ++i)
                options.damagedFileBytes[i] = char('a' + i % 26);
        } else if ((argument == "--label" || argument == "--traffic" || argument == "--flash")
                   && !arguments.isEmpty()) {
            const QString value = arguments.takeFirst();
            if (argument == "--label")
                options.windowsLabel = value.toUtf8();
            else if (argument == "--traffic")
                trafficFile = value;
            else
                flashFile = value;
        } else if (!argument.startsWith("--") && mountPoint.isEmpty()) {
            mountPoint = argument;
        } else {
            return usage("unexpected argument " + argument);
        }
    }
    if (mountPoint.isEmpty())
        return usage("no mount point");

    QString why;
    if (!SimDriveMount::available(&why)) {
        std::fprintf(stderr, "dumper-sim-drive: %s\n", qPrintable(why));
        return kCannotMount;
    }

    // Blocked before the FUSE thread starts, so that only sigwait() sees them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // A runner killed outright leaves no mount behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    QList<QByteArray> traffic;
    {
        SimDriveMount mount(device, mountPoint, options);
        if (!mount.isMounted()) {
            std::fprintf(stderr, "dumper-sim-drive: %s\n", qPrintable(mount.errorString()));
            return kCannotMount;
        }
        std::printf("mounted\n");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stops, &signal);
        traffic = mount.commandTraffic();
    }

    QByteArray trafficText;
    for (const QByteArray &line : traffic)
        trafficText += line + '\n';
    if (!writeFile(trafficFile, trafficText) || !writeFile(flashFile, device.flash()))
        return 1;
    return 0;
}

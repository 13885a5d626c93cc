// The Linux half of the window run under Wine: the same session through the
// Linux layer, against a simulated device set up with the same options. Prints
// the log, writes what reached CMD.CMD into TRAFFIC and the device's flash
// into FLASH, for the runner to compare with the Windows program's.
//
//     dumper-linux-window-session TRAFFIC FLASH [device options]
//
// Exits 77, with the reason, where FUSE can't mount here.

#include "app/app_identity.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_device_options.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/windows/window_session.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyDumperIdentity();
    QStringList arguments = programArguments(argc, argv);
    SimDevice device;
    QString error;
    if (arguments.size() < 2 || !takeDeviceOptions(arguments, device, &error) || arguments.size() != 2) {
        std::fprintf(stderr, "usage: dumper-linux-window-session TRAFFIC FLASH [device options] %s\n",
                     qPrintable(error));
        return 2;
    }
    QString why;
    if (!SimEnvironment::drivesAvailable(&why)) {
        std::fprintf(stderr, "dumper-linux-window-session: %s\n", qPrintable(why));
        return 77;
    }
    SimEnvironment machine;
    SimDriveMount *mount = machine.isValid() ? machine.mountDrive(device, QStringLiteral("KELVO")) : nullptr;
    if (!mount) {
        std::fprintf(stderr, "dumper-linux-window-session: %s\n", qPrintable(machine.errorString()));
        return 1;
    }
    const WindowSession session = holdWindowSession(180000);
    printWindowSession(session);

    QFile traffic(arguments[0]);
    QFile flash(arguments[1]);
    if (!traffic.open(QIODevice::WriteOnly) || !flash.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "dumper-linux-window-session: cannot write %s or %s\n", qPrintable(arguments[0]),
                     qPrintable(arguments[1]));
        return 1;
    }
    for (const QByteArray &line : mount->commandTraffic())
        traffic.write(line + '\n');
    flash.write(device.flash());
    return session.updateEnded ? 0 : 1;
}

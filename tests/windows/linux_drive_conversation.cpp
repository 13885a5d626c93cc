// Holds the Windows test program's drive conversation through the Linux layer,
// against a simulated device set up with the same options, and prints what
// reached CMD.CMD. The Wine runner compares it line for line with what the
// Windows layer sent.
//
//     dumper-linux-drive-conversation [device options] > traffic
//
// Exits 77, with the reason, where FUSE can't mount here.

#include "tests/sim/sim_device.h"
#include "tests/sim/sim_device_options.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/windows/drive_conversation.h"

#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList arguments = programArguments(argc, argv);
    SimDevice device;
    QString error;
    if (!takeDeviceOptions(arguments, device, &error) || !arguments.isEmpty()) {
        std::fprintf(stderr, "dumper-linux-drive-conversation: %s\n",
                     qPrintable(error.isEmpty() ? "unexpected " + arguments.join(' ') : error));
        return 2;
    }
    QString why;
    if (!SimEnvironment::drivesAvailable(&why)) {
        std::fprintf(stderr, "dumper-linux-drive-conversation: %s\n", qPrintable(why));
        return 77;
    }

    SimEnvironment machine;
    SimDriveMount *mount = machine.isValid() ? machine.mountDrive(device, QStringLiteral("KELVO")) : nullptr;
    if (!mount) {
        std::fprintf(stderr, "dumper-linux-drive-conversation: %s\n", qPrintable(machine.errorString()));
        return 1;
    }
    const DriveConversation result = holdDriveConversation();
    if (!result.overDrive) {
        std::fprintf(stderr, "dumper-linux-drive-conversation: the device was not found on its drive\n");
        return 1;
    }
    for (const QByteArray &line : mount->commandTraffic())
        std::printf("%s\n", line.constData());
    return 0;
}

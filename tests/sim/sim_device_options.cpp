/*
 * Pulls the device options a simulator program knows out of its argument list and applies them to
 * a SimDevice, leaving every other argument in place and in order for the program. The options may
 * come in any order. The mode is set only after the whole list is scanned, so an id given with
 * --id goes to the bootloader or the application depending on whether --bootloader appears
 * anywhere in the list, before or after it.
 */
#include "tests/sim/sim_device_options.h"

#include "tests/sim/sim_device.h"

#include <algorithm>

namespace {

// Removes both the option at `at` and the value after it. The value is taken first, while its
// index is still right. Returns false, with arguments untouched, when the option is the last
// argument.
bool takeValue(QStringList &arguments, int at, QString &value)
{
    if (at + 1 >= arguments.size())
        return false;
    value = arguments.takeAt(at + 1);
    arguments.removeAt(at);
    return true;
}

} // namespace

bool takeDeviceOptions(QStringList &arguments, SimDevice &device, QString *error)
{
    bool bootloader = false;
    QByteArray id;
    // `at` moves on only past arguments that stay. A taken option shifts the rest down, so the
    // same index is looked at again.
    for (int at = 0; at < arguments.size();) {
        const QString option = arguments[at];
        QString value;
        if (option == "--bootloader") {
            bootloader = true;
            arguments.removeAt(at);
        } else if (option == "--id" || option == "--mask" || option == "--build" || option == "--generation") {
            if (!takeValue(arguments, at, value)) {
                *error = option + " needs a value";
                return false;
            }
            bool ok = true;
            if (option == "--id") {
                id = value.toLatin1();
            } else if (option == "--build") {
                device.setBuildNumber(value.toInt(&ok));
            } else if (option == "--generation") {
                ok = value == "2" || value == "3";
                device.setGeneration(value == "3" ? SimDevice::Generation::Gen3 : SimDevice::Generation::Gen2);
            } else {
                // fromHex skips characters that are not hex digits, so the text length is checked
                // as well. For example, "00-11-22-33-44-55-66-77" decodes to 8 bytes but is 23
                // characters long and is refused.
                const QByteArray bytes = QByteArray::fromHex(value.toLatin1());
                ok = bytes.size() == 8 && value.size() == 16;
                SimMask mask{};
                std::copy(bytes.begin(), bytes.end(), mask.begin());
                device.setMask(mask);
            }
            if (!ok) {
                *error = QStringLiteral("bad value for %1: %2").arg(option, value);
                return false;
            }
        } else {
            ++at;
        }
    }
    // This is applied even when no option was given, so the device ends up in application mode
    // unless --bootloader was seen.
    device.setMode(bootloader ? SimDevice::Mode::Bootloader : SimDevice::Mode::Application);
    if (!id.isEmpty()) {
        if (bootloader)
            device.setBootloaderId(id);
        else
            device.setFirmwareId(id);
    }
    return true;
}

QStringList programArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

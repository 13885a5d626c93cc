#pragma once
// Command-line knobs of the simulator's programs for the device they play.

#include <QString>
#include <QStringList>

class SimDevice;

// A program's arguments after its name, decoded as the system's file names are.
QStringList programArguments(int argc, char **argv);

// Takes the options it knows out of arguments and applies them:
//   --bootloader   run the bootloader instead of the application
//   --id TEXT      the id reported in the mode played
//   --mask HEX     the 8-byte device value, 16 hex digits
//   --build N      the build number in the identification block
//   --generation G the bootloader generation, 2 or 3
// False, with the reason, for a missing or bad value.
bool takeDeviceOptions(QStringList &arguments, SimDevice &device, QString *error);

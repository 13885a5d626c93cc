#pragma once
// The machine, with no dumper on it, that the window's requests meet. On
// Linux the simulated machine, left empty; on Windows the machine itself,
// which the Wine runner gives no such HID device and only removable drives
// without the identification file.

#ifdef _WIN32
#include <QString>

class NoDumperMachine {
public:
    bool isValid() const { return true; }
    QString errorString() const { return {}; }
};
#else
#include "tests/sim/sim_environment.h"

using NoDumperMachine = SimEnvironment;
#endif

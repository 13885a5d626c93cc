#pragma once
// What the runner set up around the Windows test program, from its command
// line. The cases themselves use the shared case runner.

#include "tests/support/case_runner.h"

#include <cstdint>
#include <string>

struct WineSetup {
    std::u16string simRoot;     // "F:\" the simulated device's removable drive
    std::u16string fixedRoot;   // a fixed drive that holds a valid K-DRIVER.DMP
    std::u16string emptyRoot;   // a removable drive without one
    std::u16string label;       // the simulated drive's volume label
    std::string deviceId;       // the id that the simulated device reports
    int32_t build = 0;          // its build number
    uint8_t mask[8] = {};       // its device value
    std::u16string filesDir;    // an empty folder for the file tests
};
const WineSetup &wineSetup();

#pragma once
// What the Windows layer lets a test change. The program uses the defaults.

#include <functional>

namespace platform {

struct WindowsConfig {
    // Given a transfer's time-out, the time-out to wait. Tests lengthen it
    // for a device that will answer, so that software emulation on a loaded
    // machine can't turn a slow answer into a time-out; the program leaves it
    // empty.
    std::function<int(int timeoutMs)> hidWaitMs;
};

WindowsConfig &windowsConfig();

} // namespace platform

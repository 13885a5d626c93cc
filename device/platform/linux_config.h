#pragma once
// Where the Linux layer looks. The program uses the defaults; tests point it at
// fixture trees and hand it the simulator's end of a socket pair.

#include <functional>
#include <string>

namespace platform {

struct LinuxConfig {
    std::string sysRoot = "/sys";                         // class/hidraw, dev/block
    std::string devRoot = "/dev";                         // hidrawN nodes
    std::string mountInfo = "/proc/self/mountinfo";
    std::string byLabelDir = "/dev/disk/by-label";
    // Opens a hidraw node read-write; returns a file descriptor or -1.
    std::function<int(const std::string &node)> openHidNode;
    // False plays a file system that refuses O_DIRECT, so the fallback runs.
    bool directIo = true;
    // Given a node's fd and a transfer's time-out, the time-out to wait. Tests
    // lengthen it for a simulated device that will answer, so a loaded machine
    // can't turn a late answer into a time-out; the program leaves it empty.
    std::function<int(int fd, int timeoutMs)> hidWaitMs;
};

LinuxConfig &linuxConfig();        // the config in force
void resetLinuxConfig();           // back to the defaults

} // namespace platform

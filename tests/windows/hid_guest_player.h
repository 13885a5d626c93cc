#pragma once
// The Windows HID test program's line to the driver program in the qemu
// guest, which plays the dumper as a uhid device (tests/kernel/
// wine_hid_driver.cpp): a command goes out as "sim: COMMAND" on standard
// output, its answer comes back as one line on standard input.

#include <cstdint>
#include <string>
#include <vector>

// The driver's answer, without its line end; "error: ..." when the driver
// could not do it or is not there.
std::string askPlayer(const std::string &command);

// What the runner set up: the firmware image that the update writes, and a
// folder for files of the program's own.
struct HidGuestSetup {
    std::vector<uint8_t> image;
    std::u16string scratch;
};
const HidGuestSetup &hidGuestSetup();

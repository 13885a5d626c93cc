#pragma once
// Finding the dumper and filling the device state (device_state.h) anew.

#include <cstdint>

// Looks for the device over HID first, then through its removable drive.
bool openDevice();
// openDevice() as 1 or 0.
int32_t devicePresent();

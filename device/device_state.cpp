/*
 * Holds the one process-wide device record, zeroed until openDevice fills it.
 */
#include "device/device_state.h"

DeviceState deviceState{};

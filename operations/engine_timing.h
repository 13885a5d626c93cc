#pragma once
// Every wait of the engines, in one place.

#include <cstdint>

// Pause before each erase-status poll of a whole-chip erase.
constexpr int32_t kEraseStatusWaitMs = 1000;

// The device gets ten seconds to come back up in its bootloader; nothing is
// polled meanwhile, the bar just moves once a second.
constexpr int kRebootWaitSteps = 10;
constexpr int32_t kRebootWaitStepMs = 1000;

#pragma once
// The two routine shapes of a console record. Routines act on process-wide
// device state, so they take no context argument.

#include <cstdint>

using InitRoutine = int32_t (*)();
// (address or offset, data or null, length or operation code)
using TransferRoutine = int32_t (*)(int32_t, unsigned char *, int32_t);

#include "device/host_failure.h"

namespace {

// Used by the one thread that talks to the device at a time, as the device state is.
std::u16string lastFailure;

} // namespace

void noteHostFailure(const std::u16string &where, const std::u16string &reason)
{
    lastFailure = where + u": " + reason;
}

void forgetHostFailure() { lastFailure.clear(); }

std::u16string hostFailure() { return lastFailure; }

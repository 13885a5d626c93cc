#pragma once
// The last failure on this computer's side of a conversation with the device:
// the file or interface it concerns and why, in the system's words. A reply
// that never came can then be told apart from a device that stays silent.

#include <string>

// Replaces whatever was noted before.
void noteHostFailure(const std::u16string &where, const std::u16string &reason);
void forgetHostFailure();
// "<where>: <reason>", or empty when nothing was noted since the last forgetHostFailure().
std::u16string hostFailure();

#pragma once
// What a call printed to standard output, through a file put in its place
// for the call's time: the Windows test programs check the device link's
// "err %ld: %ls" lines.

#include <functional>
#include <string>

// folder: where the file may be made, without the trailing backslash.
std::string printedBy(const std::u16string &folder, const std::function<void()> &call);

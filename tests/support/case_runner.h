#pragma once
// The test programs that run where QtTest is not at hand: the Windows program
// cross-compiled with MinGW and run under Wine, and the program in the qemu
// guest, whose output is read off a serial console. Their cases are doctest's
// (TEST_CASE, CHECK_EQ, REQUIRE, INFO for the row of a table); this runs them.

#include <doctest/doctest.h>

#include <string>

namespace cases {

// Runs every case in the order of files and lines, prints "PASS name (N ms)"
// or "FAIL name (N ms)" as each ends, doctest's report of each failure, and
// last the tally behind tallyPrefix: "N passed, N failed", the line that the
// runner scripts read. The process's exit code: 0 when all passed.
int runAll(const char *tallyPrefix = "");

std::string utf8(const std::u16string &text);

} // namespace cases

namespace doctest {
template <>
struct StringMaker<std::u16string> {
    static String convert(const std::u16string &text) { return ('"' + cases::utf8(text) + '"').c_str(); }
};
} // namespace doctest

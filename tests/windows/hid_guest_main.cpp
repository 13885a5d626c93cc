// The Windows HID test program's main: reads the image that the runner names
// and runs every case, talking to the driver on standard input and output.

#include "tests/support/case_runner.h"
#include "tests/windows/hid_guest_player.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Filled by main before any case runs; cases read it through hidGuestSetup().
HidGuestSetup setup;

} // namespace

const HidGuestSetup &hidGuestSetup() { return setup; }

std::string askPlayer(const std::string &command)
{
    // Flushed so the driver sees the command before fgets blocks waiting for its answer.
    std::printf("sim: %s\n", command.c_str());
    std::fflush(stdout);
    char line[256];
    if (!std::fgets(line, sizeof line, stdin))
        return "error: no driver on standard input";
    std::string answer = line;
    // Both '\r' and '\n' are stripped, so an answer that ends in CRLF gives the same text as one
    // that ends in LF.
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    return answer;
}

int main(int argc, char **argv)
{
    // Exactly "--image FILE" is accepted; anything else exits 2.
    if (argc != 3 || std::strcmp(argv[1], "--image") != 0) {
        std::printf("usage: %s --image FILE\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    // A missing file reads as empty, so an unreadable image and an empty one both end in the check
    // below.
    setup.image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (setup.image.empty()) {
        std::printf("cannot read the image %s\n", argv[2]);
        return 2;
    }
    wchar_t temp[MAX_PATH + 1] = {};
    // GetTempPathW gives the length without the terminating null, which is also the number of
    // characters copied.
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    setup.scratch.assign(reinterpret_cast<const char16_t *>(temp), length);
    // printedBy wants its folder without a trailing backslash, so "C:\Temp\" becomes "C:\Temp".
    while (!setup.scratch.empty() && setup.scratch.back() == u'\\')
        setup.scratch.pop_back();
    return cases::runAll();
}

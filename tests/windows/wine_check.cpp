// The test program's main: reads what the runner set up and runs every case.

#include "tests/windows/wine_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Filled by parseArguments before runAll; cases read it through wineSetup().
WineSetup setup;

// MinGW's main gets the arguments in the ANSI code page; ours are ASCII.
std::u16string widened(const char *text)
{
    std::u16string out;
    // Each byte becomes one char16_t, so a byte above 0x7F turns into the Latin-1 code point of
    // the same value.
    for (; *text; ++text)
        out += char16_t(static_cast<unsigned char>(*text));
    return out;
}

bool parseMask(const char *hex, uint8_t (&mask)[8])
{
    // Exactly 16 hex digits, two per byte: "0011223344556677" gives mask[0] = 0x00 and mask[1] =
    // 0x11.
    if (std::strlen(hex) != 16)
        return false;
    for (int i = 0; i < 8; ++i) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        char *end = nullptr;
        mask[i] = uint8_t(std::strtoul(pair, &end, 16));
        // end stops at the first character that is not a hex digit, so a pair such as "0g" fails.
        if (*end)
            return false;
    }
    return true;
}

bool parseArguments(int argc, char **argv)
{
    // Options come in pairs; a trailing option with no value is skipped here but rejected by the
    // argc check below.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char *value = argv[i + 1];
        // The drive letter gets a backslash, so "F:" is stored as "F:\".
        if (option == "--sim-drive")
            setup.simRoot = widened(value) + u"\\";
        else if (option == "--fixed-drive")
            setup.fixedRoot = widened(value) + u"\\";
        else if (option == "--empty-drive")
            setup.emptyRoot = widened(value) + u"\\";
        else if (option == "--label")
            setup.label = widened(value);
        else if (option == "--id")
            setup.deviceId = value;
        else if (option == "--build")
            setup.build = std::atoi(value);
        else if (option == "--mask" && parseMask(value, setup.mask))
            continue;
        else if (option == "--files")
            setup.filesDir = widened(value);
        else
            return false;
    }
    // The label, id, build and mask are optional, but the three drive roots and the files folder
    // are required.
    return argc % 2 == 1 && !setup.simRoot.empty() && !setup.fixedRoot.empty() && !setup.emptyRoot.empty()
        && !setup.filesDir.empty();
}

} // namespace

const WineSetup &wineSetup() { return setup; }

int main(int argc, char **argv)
{
    if (!parseArguments(argc, argv)) {
        std::printf("usage: %s --sim-drive F: --fixed-drive D: --empty-drive E: --label TEXT --id TEXT "
                    "--build N --mask HEX --files FOLDER\n",
                    argv[0]);
        return 2;
    }
    // The prefix is handed to the shared runner.
    return cases::runAll("Windows layers under Wine: ");
}

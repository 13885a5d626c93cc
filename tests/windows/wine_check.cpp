// The test program's main: reads what the runner set up, runs every test and
// prints "N passed, N failed"; any failure makes the exit code 1.

#include "tests/windows/wine_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct TestEntry {
    const char *name;
    wine_check::TestFunction run;
};

std::vector<TestEntry> &tests()
{
    static std::vector<TestEntry> all;
    return all;
}

WineSetup setup;
std::string currentRow;
int failuresInTest = 0;

// MinGW's main gets the arguments in the ANSI code page; ours are ASCII.
std::u16string widened(const char *text)
{
    std::u16string out;
    for (; *text; ++text)
        out += char16_t(static_cast<unsigned char>(*text));
    return out;
}

bool parseMask(const char *hex, uint8_t (&mask)[8])
{
    if (std::strlen(hex) != 16)
        return false;
    for (int i = 0; i < 8; ++i) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        char *end = nullptr;
        mask[i] = uint8_t(std::strtoul(pair, &end, 16));
        if (*end)
            return false;
    }
    return true;
}

bool parseArguments(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char *value = argv[i + 1];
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
    return argc % 2 == 1 && !setup.simRoot.empty() && !setup.fixedRoot.empty() && !setup.emptyRoot.empty()
        && !setup.filesDir.empty();
}

} // namespace

const WineSetup &wineSetup() { return setup; }

namespace wine_check {

Registration::Registration(const char *name, TestFunction run) { tests().push_back({name, run}); }

Row::Row(std::string name) : previous_(currentRow) { currentRow = std::move(name); }
Row::~Row() { currentRow = previous_; }

void fail(const char *file, int line, const std::string &what)
{
    ++failuresInTest;
    const std::string row = currentRow.empty() ? std::string() : "[" + currentRow + "] ";
    std::printf("  %s:%d: %s%s\n", file, line, row.c_str(), what.c_str());
}

std::string utf8(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::string show(const std::string &text) { return '"' + text + '"'; }
std::string show(const std::u16string &text) { return '"' + utf8(text) + '"'; }
std::string show(const char *text) { return show(std::string(text)); }
std::string show(bool value) { return value ? "true" : "false"; }

} // namespace wine_check

int main(int argc, char **argv)
{
    if (!parseArguments(argc, argv)) {
        std::printf("usage: %s --sim-drive F: --fixed-drive D: --empty-drive E: --label TEXT --id TEXT "
                    "--build N --mask HEX --files FOLDER\n",
                    argv[0]);
        return 2;
    }
    int passed = 0;
    int failed = 0;
    for (const TestEntry &test : tests()) {
        failuresInTest = 0;
        test.run();
        std::printf("%s %s\n", failuresInTest ? "FAIL" : "PASS", test.name);
        std::fflush(stdout);
        (failuresInTest ? failed : passed) += 1;
    }
    std::printf("Windows layers under Wine: %d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}

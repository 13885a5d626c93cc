#include "tests/support/case_runner.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

struct Entry {
    const char *name;
    cases::Function run;
};

std::vector<Entry> &registered()
{
    static std::vector<Entry> all;
    return all;
}

std::string currentRow;
int failuresInCase = 0;

} // namespace

namespace cases {

Registration::Registration(const char *name, Function run) { registered().push_back({name, run}); }

Row::Row(std::string name) : previous_(currentRow) { currentRow = std::move(name); }
Row::~Row() { currentRow = previous_; }

void fail(const char *file, int line, const std::string &what)
{
    ++failuresInCase;
    const std::string row = currentRow.empty() ? std::string() : "[" + currentRow + "] ";
    std::printf("  %s:%d: %s%s\n", file, line, row.c_str(), what.c_str());
    std::fflush(stdout);
}

int runAll(const char *tallyPrefix)
{
    int passed = 0;
    int failed = 0;
    for (const Entry &entry : registered()) {
        failuresInCase = 0;
        currentRow.clear();
        const auto started = std::chrono::steady_clock::now();
        entry.run();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        std::printf("%s %s (%lld ms)\n", failuresInCase ? "FAIL" : "PASS", entry.name, static_cast<long long>(ms));
        std::fflush(stdout);
        ++(failuresInCase ? failed : passed);
    }
    std::printf("%s%d passed, %d failed\n", tallyPrefix, passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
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

} // namespace cases

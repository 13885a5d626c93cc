#pragma once
// A few assertion macros and a case runner for the test programs that run
// where QtTest is not at hand: the Windows program cross-compiled with MinGW
// and run under Wine, and the program in the qemu guest, whose output is read
// off a serial console. Plain C++, so both can build it.
//
//     TEST_CASE(readsAFile) { CHECK_EQ(readFileAt(...), 10u); }
//
// A failed CHECK prints itself, with the table row it belongs to, and the case
// goes on; a failed REQUIRE also leaves the case. Cases run in the order they
// were registered, and the last line is the tally: "N passed, N failed".

#include <cstdint>
#include <string>

namespace cases {

using Function = void (*)();

struct Registration {
    Registration(const char *name, Function run);
};

// Names the row of a table that the failures inside its scope belong to.
class Row {
public:
    explicit Row(std::string name);
    ~Row();
    Row(const Row &) = delete;
    Row &operator=(const Row &) = delete;

private:
    std::string previous_;
};

void fail(const char *file, int line, const std::string &what);

// Runs every registered case, prints "PASS name (N ms)" or "FAIL ..." for each
// and then the tally behind tallyPrefix. The process's exit code: 0 when all passed.
int runAll(const char *tallyPrefix = "");

std::string utf8(const std::u16string &text);

std::string show(const std::string &text);
std::string show(const std::u16string &text);
std::string show(const char *text);
std::string show(bool value);
template <typename Number>
std::string show(Number value)
{
    return std::to_string(value);
}

} // namespace cases

#define TEST_CASE(name)                                                                                           \
    static void name();                                                                                           \
    static const cases::Registration name##Registration(#name, name);                                             \
    static void name()

#define CASES_EXPECT_EQ_(actual, expected, onFailure)                                                             \
    do {                                                                                                          \
        const auto &actual_ = (actual);                                                                           \
        const auto &expected_ = (expected);                                                                       \
        if (!(actual_ == expected_)) {                                                                            \
            cases::fail(__FILE__, __LINE__,                                                                       \
                        std::string(#actual " is ") + cases::show(actual_) + ", expected "                        \
                            + cases::show(expected_));                                                            \
            onFailure;                                                                                            \
        }                                                                                                         \
    } while (false)

#define CASES_EXPECT_(condition, what, onFailure)                                                                 \
    do {                                                                                                          \
        if (!(condition)) {                                                                                       \
            cases::fail(__FILE__, __LINE__, what);                                                                \
            onFailure;                                                                                            \
        }                                                                                                         \
    } while (false)

#define CHECK(condition) CASES_EXPECT_(condition, #condition, (void)0)
#define CHECK_EQ(actual, expected) CASES_EXPECT_EQ_(actual, expected, (void)0)
#define REQUIRE(condition) CASES_EXPECT_(condition, #condition, return)
#define REQUIRE_EQ(actual, expected) CASES_EXPECT_EQ_(actual, expected, return)
// message: anything std::string can be built from, saying why.
#define REQUIRE_MSG(condition, message) CASES_EXPECT_(condition, std::string(#condition ": ") + (message), return)

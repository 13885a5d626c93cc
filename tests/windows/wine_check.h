#pragma once
// The Windows test program's own few assertion macros: it is cross-compiled
// with MinGW from the Qt-free sources and run under Wine, where QtTest is not
// there to link.
//
//     WINE_TEST(readsAFile) { CHECK_EQ(readFileAt(...), 10u); }
//
// A failed check prints itself, with the table row it belongs to, and the test
// goes on; REQUIRE also leaves the test.

#include <cstdint>
#include <string>

// What the runner set up around the program, from its command line.
struct WineSetup {
    std::u16string simRoot;     // "F:\" the simulated device's removable drive
    std::u16string fixedRoot;   // a fixed drive that holds a valid K-DRIVER.DMP
    std::u16string emptyRoot;   // a removable drive without one
    std::u16string label;       // the simulated drive's volume label
    std::string deviceId;       // the id that the simulated device reports
    int32_t build = 0;          // its build number
    uint8_t mask[8] = {};       // its device value
    std::u16string filesDir;    // an empty folder for the file tests
};
const WineSetup &wineSetup();

namespace wine_check {

using TestFunction = void (*)();

struct Registration {
    Registration(const char *name, TestFunction run);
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

std::string show(const std::string &text);
std::string show(const std::u16string &text);
std::string show(const char *text);
std::string show(bool value);
template <typename Number>
std::string show(Number value)
{
    return std::to_string(value);
}

std::string utf8(const std::u16string &text);

} // namespace wine_check

#define WINE_TEST(name)                                                                                           \
    static void name();                                                                                           \
    static const wine_check::Registration name##Registration(#name, name);                                        \
    static void name()

#define CHECK(condition)                                                                                          \
    do {                                                                                                          \
        if (!(condition))                                                                                         \
            wine_check::fail(__FILE__, __LINE__, #condition);                                                     \
    } while (false)

#define CHECK_EQ(actual, expected)                                                                                \
    do {                                                                                                          \
        const auto &actual_ = (actual);                                                                           \
        const auto &expected_ = (expected);                                                                       \
        if (!(actual_ == expected_))                                                                              \
            wine_check::fail(__FILE__, __LINE__,                                                                  \
                             std::string(#actual " is ") + wine_check::show(actual_) + ", expected "              \
                                 + wine_check::show(expected_));                                                  \
    } while (false)

#define REQUIRE(condition)                                                                                        \
    do {                                                                                                          \
        if (!(condition)) {                                                                                       \
            wine_check::fail(__FILE__, __LINE__, #condition);                                                     \
            return;                                                                                               \
        }                                                                                                         \
    } while (false)

#pragma once
// The guest program's own small case runner. Its output is read off the
// guest's serial console, so a failure is one line and the last line is the
// tally the runner looks for: "N passed, N failed".

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace guest {

struct Case {
    const char *name;
    void (*run)();
};

// Set by the CHECK macros; read by runCases after each case.
inline bool &caseFailed()
{
    static bool failed = false;
    return failed;
}

// The table row a case is on, named in its failure lines.
inline std::string &currentRow()
{
    static std::string row;
    return row;
}

inline std::string shown(long long value) { return std::to_string(value); }
inline std::string shown(const QString &value) { return '"' + value.toStdString() + '"'; }
inline std::string shown(const QStringList &value) { return shown(value.join(QLatin1Char(' '))); }
inline std::string shown(const QByteArray &value)
{
    return value.size() <= 80 ? value.toHex().toStdString()
                              : std::to_string(value.size()) + " bytes, " + value.left(16).toHex().toStdString() + "...";
}

inline void fail(const char *file, int line, const std::string &what)
{
    std::fflush(stdout);
    const std::string text = currentRow().empty() ? what : "[" + currentRow() + "] " + what;
    std::printf("  FAIL %s:%d: %s\n", file, line, text.c_str());
    std::fflush(stdout);
    caseFailed() = true;
}

// Each case runs once; a failed check ends it. Returns the process exit code.
inline int runCases(const std::vector<Case> &cases)
{
    int passed = 0;
    int failed = 0;
    for (const Case &c : cases) {
        caseFailed() = false;
        currentRow().clear();
        std::printf("case %s\n", c.name);
        std::fflush(stdout);
        const auto started = std::chrono::steady_clock::now();
        c.run();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        std::printf("  %s in %lld ms\n", caseFailed() ? "failed" : "passed", static_cast<long long>(ms));
        ++(caseFailed() ? failed : passed);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

} // namespace guest

#define CHECK(condition)                                                                                          \
    do {                                                                                                          \
        if (!(condition)) {                                                                                       \
            guest::fail(__FILE__, __LINE__, #condition);                                                          \
            return;                                                                                               \
        }                                                                                                         \
    } while (false)

#define CHECK_EQ(actual, expected)                                                                                \
    do {                                                                                                          \
        const auto actual_ = (actual);                                                                            \
        const auto expected_ = (expected);                                                                        \
        if (!(actual_ == expected_)) {                                                                            \
            guest::fail(__FILE__, __LINE__,                                                                       \
                        std::string(#actual) + " is " + guest::shown(actual_) + ", wanted " +                     \
                            guest::shown(expected_));                                                             \
            return;                                                                                               \
        }                                                                                                         \
    } while (false)

// For the cases that set up a device and must stop when that fails.
#define CHECK_MSG(condition, message)                                                                             \
    do {                                                                                                          \
        if (!(condition)) {                                                                                       \
            guest::fail(__FILE__, __LINE__, std::string(#condition) + ": " + QString(message).toStdString());      \
            return;                                                                                               \
        }                                                                                                         \
    } while (false)

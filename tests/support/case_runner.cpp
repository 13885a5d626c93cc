/*
 * Holds doctest's implementation, without its main, and the runner for the programs that use it. A
 * listener registered as "case-lines" prints one PASS or FAIL line as each case ends and counts
 * the cases in two file-scope counters. runAll runs a doctest context, then prints the tally from
 * those counters. utf8 converts UTF-16 to UTF-8 so doctest can print std::u16string values.
 */
#define DOCTEST_CONFIG_IMPLEMENT
#include "tests/support/case_runner.h"

#include <cstdio>

namespace {

int passedCases = 0;
int failedCases = 0;

// A line for each case as it ends, and the counts for the tally.
class CaseLines final : public doctest::IReporter {
public:
    explicit CaseLines(const doctest::ContextOptions &) {}

    void test_case_start(const doctest::TestCaseData &data) override { name_ = data.m_name; }
    void test_case_end(const doctest::CurrentTestCaseStats &stats) override
    {
        // A case passes only if doctest marks it a success and raised no failure flag.
        const bool passed = stats.testCaseSuccess && stats.failure_flags == 0;
        ++(passed ? passedCases : failedCases);
        std::printf("%s %s (%.0f ms)\n", passed ? "PASS" : "FAIL", name_.c_str(), stats.seconds * 1000);
        std::fflush(stdout);
    }

    void report_query(const doctest::QueryData &) override {}
    void test_run_start() override {}
    void test_run_end(const doctest::TestRunStats &) override {}
    void test_case_reenter(const doctest::TestCaseData &) override {}
    void test_case_exception(const doctest::TestCaseException &) override {}
    void subcase_start(const doctest::SubcaseSignature &) override {}
    void subcase_end() override {}
    void log_assert(const doctest::AssertData &) override {}
    void log_message(const doctest::MessageData &) override {}
    void test_case_skipped(const doctest::TestCaseData &) override {}

private:
    std::string name_;
};

// A listener rather than a reporter, so doctest's own report of each failure still prints beside
// these lines.
REGISTER_LISTENER("case-lines", 1, CaseLines);

} // namespace

namespace cases {

int runAll(const char *tallyPrefix)
{
    doctest::Context context;
    // A serial console and Wine's console are read by scripts, not by eyes.
    context.setOption("no-colors", true);
    context.setOption("order-by", "file");
    const int status = context.run();
    std::printf("%s%d passed, %d failed\n", tallyPrefix, passedCases, failedCases);
    std::fflush(stdout);
    // Fails when either doctest or the counters saw a failure.
    return status == 0 && failedCases == 0 ? 0 : 1;
}

std::string utf8(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // A high surrogate joins the next unit. For example D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600. A high surrogate at the very end is encoded on its own.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        // One byte below 0x80, two below 0x800, three below 0x10000, four above.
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

} // namespace cases

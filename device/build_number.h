#pragma once
// A build number written in decimal, read as the C library reads a signed
// decimal: white space, one sign, digits up to the first other unit; no digit
// gives 0. Too many digits saturate rather than wrap into an old-looking build.
// Used on the identification block's bytes and on the firmware id's UTF-16 units.

#include <cstddef>
#include <cstdint>
#include <limits>

template <typename Unit>
int32_t parseBuildNumber(const Unit *text, size_t length)
{
    size_t at = 0;
    while (at < length && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < length && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // One past the largest magnitude, so that the most negative value still fits.
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t value = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value >= kLimit) {
            value = kLimit;
            break;
        }
    }
    if (negative)
        return int32_t(-value);
    return value == kLimit ? std::numeric_limits<int32_t>::max() : int32_t(value);
}

// Readers of the texts that sysfs, procfs and udev leave for us, apart from
// the I/O so that tests feed them canned input.

#include "device/platform/linux_parsers.h"

#include <cstring>
#include <sstream>
#include <string>

namespace platform::parse {

// Accepts "hidraw" followed by one to nine decimal digits, so the value stays below 10^9 and can't
// overflow an unsigned; "hidraw" alone, "hidraw1a" and "hidrawx" all fail and leave index
// untouched.
bool hidrawIndex(const std::string &name, unsigned &index)
{
    static const std::string prefix = "hidraw";
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    unsigned value = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        value = value * 10 + unsigned(name[i] - '0');
    }
    index = value;
    return true;
}

namespace {

bool hexField(const std::string &text, size_t begin, size_t end, uint32_t &value)
{
    // Eight hex digits at most fit a uint32_t; an empty field (two colons in a row) fails.
    if (begin >= end || end - begin > 8)
        return false;
    uint32_t result = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        result = result << 4 | digit;
    }
    value = result;
    return true;
}

} // namespace

bool hidUeventIds(const std::string &uevent, uint16_t &vendorId, uint16_t &productId)
{
    // Only the first line that starts with HID_ID= is used; a malformed one fails at once rather
    // than a later line being tried.
    std::istringstream lines(uevent);
    std::string line;
    static const std::string key = "HID_ID=";
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const size_t bus = key.size();
        const size_t first = line.find(':', bus);
        // Both colons must exist; the bus is parsed only to check that it is hex. For
        // "HID_ID=0003:0000046D:0000C52B" the vendor is 0x046D and the product 0xC52B, since the
        // 0xFFFF checks accept leading zeros.
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            return false;
        uint32_t busValue, vendor, product;
        if (!hexField(line, bus, first, busValue) || !hexField(line, first + 1, second, vendor)
            || !hexField(line, second + 1, line.size(), product) || vendor > 0xFFFF || product > 0xFFFF)
            return false;
        vendorId = uint16_t(vendor);
        productId = uint16_t(product);
        return true;
    }
    return false;
}

ReportDescriptorSummary summariseReportDescriptor(const uint8_t *data, size_t length)
{
    enum ItemType { Main = 0, Global = 1, Local = 2 };
    // Tags are the prefix byte's high nibble, types bits 2 and 3, sizes the low two bits.
    // Collection and Push share 0xA, and Usage Page and Usage share 0, but each is tested only
    // under its own item type.
    constexpr unsigned kTagCollection = 0xA, kTagUsagePage = 0x0, kTagReportId = 0x8, kTagPush = 0xA,
                       kTagPop = 0xB, kTagUsage = 0x0;
    constexpr uint32_t kApplication = 0x01;
    constexpr uint8_t kLongItem = 0xFE;
    // Pushes past sixteen are dropped and a Pop at depth zero is ignored; only the usage page is
    // saved and restored.
    constexpr size_t kPushDepth = 16;

    ReportDescriptorSummary summary;
    uint16_t usagePage = 0;
    uint16_t pushed[kPushDepth] = {};
    size_t depth = 0;
    bool haveUsage = false;
    uint32_t firstUsage = 0;
    size_t firstUsageSize = 0;

    size_t at = 0;
    while (at < length) {
        const uint8_t prefix = data[at];
        if (prefix == kLongItem) {
            if (at + 1 >= length)
                break;
            // A long item is its 0xFE prefix, a data-size byte and a long-tag byte, then that many
            // data bytes.
            at += 3 + data[at + 1];
            continue;
        }
        // Size code 3 means four bytes, not three. Example: 0x05 0x01 has size 1, type Global and
        // tag 0, a usage page of 1; 0xA1 0x01 is a Main Collection whose value 1 makes it an
        // application collection.
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + size > length)
            break;   // a cut item ends the descriptor
        uint32_t value = 0;
        // Item data is little-endian: 0x26 0xFF 0x00 gives 0x00FF.
        for (size_t i = 0; i < size; ++i)
            value |= uint32_t(data[at + 1 + i]) << (8 * i);
        const unsigned type = (prefix >> 2) & 3;
        const unsigned tag = prefix >> 4;
        at += 1 + size;

        if (type == Global) {
            if (tag == kTagUsagePage)
                usagePage = uint16_t(value);
            else if (tag == kTagReportId)
                summary.numberedReports = true;
            else if (tag == kTagPush && depth < kPushDepth)
                pushed[depth++] = usagePage;
            else if (tag == kTagPop && depth > 0)
                usagePage = pushed[--depth];
        } else if (type == Local) {
            // Only the first Usage before a main item counts, as the usage of a collection that
            // item may open.
            if (tag == kTagUsage && !haveUsage) {
                haveUsage = true;
                firstUsage = value;
                firstUsageSize = size;
            }
        } else if (type == Main) {
            // Only the first application collection is summarised; later ones still reset the
            // pending usage.
            if (tag == kTagCollection && value == kApplication && !summary.hasApplication) {
                summary.hasApplication = true;
                // A four-byte usage carries its own page in the high half.
                summary.usagePage = firstUsageSize == 4 ? uint16_t(firstUsage >> 16) : usagePage;
                summary.usage = uint16_t(firstUsage);
            }
            haveUsage = false;   // local items end with every main item
            firstUsageSize = 0;
            firstUsage = 0;
        }
    }
    return summary;
}

namespace {

bool isOctalDigit(char c, char highest) { return c >= '0' && c <= highest; }

// The field that starts at from, up to the next blank; from moves past it.
std::string_view nextField(std::string_view line, size_t &from)
{
    // Once the last field has been taken, from is one past the end, so every further call returns
    // an empty view.
    if (from > line.size())
        return {};
    const size_t blank = line.find(' ', from);
    const size_t end = blank == std::string_view::npos ? line.size() : blank;
    const std::string_view field = line.substr(from, end - from);
    from = end + 1;
    return field;
}

bool decimalField(std::string_view text, unsigned &value)
{
    if (text.empty() || text.size() > 9)
        return false;
    unsigned result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + unsigned(c - '0');
    }
    value = result;
    return true;
}

} // namespace

// The kernel escapes blanks, tabs, new lines and backslashes; a backslash
// before anything else is the byte itself.
void appendUnescaped(std::string_view field, std::string &out)
{
    for (size_t i = 0; i < field.size(); ++i) {
        // The first octal digit is at most 3, so the value fits a byte: "\040" gives 32, a blank.
        // A backslash followed by anything else, or too near the end, is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctalDigit(field[i + 1], '3')
            && isOctalDigit(field[i + 2], '7') && isOctalDigit(field[i + 3], '7')) {
            out += char((field[i + 1] - '0') << 6 | (field[i + 2] - '0') << 3 | (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
}

bool mountInfoLine(std::string_view line, MountEntry &entry)
{
    size_t at = 0;
    nextField(line, at);   // mount ID
    nextField(line, at);   // parent ID
    const std::string_view device = nextField(line, at);
    nextField(line, at);   // root of the mount within its file system
    // At least five blank-separated fields are needed; the fifth is the mount point.
    if (at > line.size())
        return false;
    const std::string_view mountPoint = nextField(line, at);
    const size_t colon = device.find(':');
    unsigned major = 0, minor = 0;
    // The third field is "major:minor" in decimal, as in "8:1"; each side is limited to nine
    // digits.
    if (colon == std::string_view::npos || !decimalField(device.substr(0, colon), major)
        || !decimalField(device.substr(colon + 1), minor))
        return false;
    entry.major = major;
    entry.minor = minor;
    entry.mountPoint = mountPoint;
    return true;
}

std::string udevDecodedName(const std::string &name)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // "\x20" becomes a blank, so "My\x20Disk" decodes to "My Disk"; a backslash not followed
        // by x and two hex digits is kept literally.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0
            && hex(name[i + 3]) >= 0) {
            out += char(hex(name[i + 2]) << 4 | hex(name[i + 3]));
            i += 3;
            continue;
        }
        out += name[i];
    }
    return out;
}

bool utf16FromUtf8(std::string_view text, std::u16string &out)
{
    std::u16string result;
    // Reserving one unit per byte suffices, since no UTF-8 sequence yields more UTF-16 units than
    // it has bytes.
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        uint32_t code;
        size_t extra;
        if (lead < 0x80) {
            code = lead;
            extra = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1F;
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0F;
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // The whole sequence must lie inside the text; a cut final character fails the whole
        // conversion.
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t next = uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || (code >= 0xD800 && code <= 0xDFFF)
            || code > 0x10FFFF)
            return false;
        // U+1F600 becomes 0xF600 after subtracting, giving the pair 0xD83D (0xD800 + 0x3D) and
        // 0xDE00 (0xDC00 + 0x200).
        if (code >= 0x10000) {
            code -= 0x10000;
            result += char16_t(0xD800 + (code >> 10));
            result += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            result += char16_t(code);
        }
        i += 1 + extra;
    }
    // Built in a local first, so out changes only on success.
    out = std::move(result);
    return true;
}

std::string utf8FromUtf16(const std::u16string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        // A high surrogate counts as a pair only when a low one directly follows; 0xD83D 0xDE00
        // gives back U+1F600.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // U+FFFD then goes out as the three bytes EF BF BD.
            code = 0xFFFD;   // a lone surrogate has no UTF-8 form
        }
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | code >> 6);
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | code >> 12);
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            // Only paired surrogates reach here, so code is at most U+10FFFF and fits four bytes.
            out += char(0xF0 | code >> 18);
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    return out;
}

} // namespace platform::parse

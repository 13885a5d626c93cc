#pragma once
// The Linux layer's readers of sysfs and procfs texts, apart from the I/O so
// they can be fed canned input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::parse {

// "hidraw12" -> 12; false for any other name.
bool hidrawIndex(const std::string &name, unsigned &index);

// The HID_ID=BUS:VENDOR:PRODUCT line of a hid device's uevent.
bool hidUeventIds(const std::string &uevent, uint16_t &vendorId, uint16_t &productId);

struct ReportDescriptorSummary {
    bool hasApplication = false;   // an application collection was found
    uint16_t usagePage = 0;        // of the first application collection
    uint16_t usage = 0;
    bool numberedReports = false;  // any Report ID item
};
ReportDescriptorSummary summariseReportDescriptor(const uint8_t *data, size_t length);

struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string_view mountPoint;   // a view into the line, escapes as the kernel wrote them
};
// One line of /proc/<pid>/mountinfo, without its new line. Its fields are
// split at blanks alone: the kernel writes a blank, tab, new line or backslash
// inside a field as an octal escape, so every other byte, a vertical tab or a
// form feed too, belongs to the field.
bool mountInfoLine(std::string_view line, MountEntry &entry);
// A mountinfo field with its octal escapes decoded ("\040" -> " "), appended to out.
void appendUnescaped(std::string_view field, std::string &out);

// A /dev/disk/by-label name with udev's \xNN escapes decoded.
std::string udevDecodedName(const std::string &name);

// False (and out unchanged) for text that is not valid UTF-8.
bool utf16FromUtf8(std::string_view text, std::u16string &out);
std::string utf8FromUtf16(const std::u16string &text);

} // namespace platform::parse

/*
 * Writes and reads UTF-16 text in fixed-size fields. Each writer stops one unit short of capacity
 * so the field always ends in a zero, and each reader stops at the first zero or at the field's
 * size, whichever comes first.
 */
#include "device/bounded_text.h"

size_t formatBoundedAscii(char16_t *field, size_t capacity, const uint8_t *text, size_t textLimit)
{
    if (capacity == 0)
        return 0;
    size_t units = 0;
    // With capacity 4 and text "ABCDEF", three units are copied, the field holds "ABC" and a zero,
    // and 3 is returned.
    while (units + 1 < capacity && units < textLimit && text[units] != 0) {
        field[units] = char16_t(text[units]);
        ++units;
    }
    field[units] = 0;
    return units;
}

bool formatBoundedJoin(char16_t *field, size_t capacity, const char16_t *head, size_t headUnits,
                       const char16_t *tail)
{
    if (capacity == 0)
        return false;
    size_t units = 0;
    for (size_t i = 0; i < headUnits && head[i] != 0; ++i) {
        // On overflow the field keeps what fit, still zero-terminated, and false reports the cut.
        if (units + 1 == capacity) {
            field[units] = 0;
            return false;
        }
        field[units++] = head[i];
    }
    for (size_t i = 0; tail[i] != 0; ++i) {
        if (units + 1 == capacity) {
            field[units] = 0;
            return false;
        }
        field[units++] = tail[i];
    }
    field[units] = 0;
    return true;
}

size_t boundedLength(const char16_t *field, size_t units)
{
    // A field filled to its size without a zero yields exactly its size in units.
    size_t length = 0;
    while (length < units && field[length] != 0)
        ++length;
    return length;
}

std::u16string boundedString(const char16_t *field, size_t units)
{
    return std::u16string(field, boundedLength(field, units));
}

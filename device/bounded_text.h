#pragma once
// Texts in fixed UTF-16 fields. Writing is bounded: at most capacity - 1 units
// and a NUL, a longer text cut there. Reading takes a field up to its first NUL
// and never past its last unit, so a field without a NUL is still safe to read.

#include <cstddef>
#include <cstdint>
#include <string>

// Widens an ASCII byte text, each byte becoming the unit of the same value. The
// text ends at its first NUL or after textLimit bytes. Returns the units written.
size_t formatBoundedAscii(char16_t *field, size_t capacity, const uint8_t *text, size_t textLimit);

// Writes head (headUnits units, or fewer up to a NUL) followed by tail (up to its
// NUL). False when the result had to be cut.
bool formatBoundedJoin(char16_t *field, size_t capacity, const char16_t *head, size_t headUnits,
                       const char16_t *tail);

size_t boundedLength(const char16_t *field, size_t units);
std::u16string boundedString(const char16_t *field, size_t units);

template <size_t N>
std::u16string boundedString(const char16_t (&field)[N])
{
    return boundedString(field, N);
}

#ifdef QT_CORE_LIB
#include <QString>

// The same for the Qt side of the program.
template <size_t N>
QString boundedText(const char16_t (&field)[N])
{
    return QString::fromUtf16(field, int(boundedLength(field, N)));
}
#endif

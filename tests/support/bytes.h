#pragma once
// Byte strings written as lists of numbers, for the tests' expected bytes.

#include <QByteArray>

#include <cstdint>
#include <initializer_list>

inline QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(uint8_t(value));
    return out;
}

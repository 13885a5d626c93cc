#pragma once
// The device value that the tests give a simulated dumper, and data masked with
// a value the way the client masks firmware blocks before it sends them.

#include "tests/sim/sim_device.h"

#include <QByteArray>
#include <cstdint>

// Not one 0xFF among its first four bytes, so it never passes for the value of
// a third-generation device.
inline const SimMask kMask{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

inline QByteArray valueBytes(const SimMask &value = kMask)
{
    return QByteArray(reinterpret_cast<const char *>(value.data()), int(value.size()));
}

// Byte i of data that lies offset bytes past the application's start is XORed
// with value[(offset + i) % 8].
inline QByteArray masked(QByteArray data, uint32_t offset, const SimMask &value = kMask)
{
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(uint8_t(data[i]) ^ value[(offset + uint32_t(i)) % 8]);
    return data;
}

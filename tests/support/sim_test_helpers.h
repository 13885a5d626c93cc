#pragma once
// Pieces shared by the simulator tests: the mask the tests give a device, an
// HID request as the client builds it, and reading a face's file descriptor.

#include "tests/sim/sim_bytes.h"
#include "tests/sim/sim_device.h"

#include <QByteArray>
#include <QMetaType>

#include <cstdint>
#include <poll.h>
#include <unistd.h>

Q_DECLARE_METATYPE(SimDevice::Generation)

// Upper bound for a reply that is on its way.
inline constexpr int kReplyWaitMs = 2000;

inline const SimMask kMask{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

inline QByteArray hidRequest(uint8_t command, uint32_t address = 0)
{
    QByteArray request(64, '\0');
    request[0] = char(command);
    sim::putLe(sim::bytesOf(request) + 1, 3, address);
    return request;
}

inline bool waitReadable(int fd, int timeoutMs)
{
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) == 1;
}

inline QByteArray readFd(int fd, int max)
{
    QByteArray buffer(max, '\0');
    const ssize_t n = ::read(fd, buffer.data(), size_t(max));
    return n < 0 ? QByteArray() : buffer.left(int(n));
}

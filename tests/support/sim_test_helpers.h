#pragma once
// Pieces shared by the simulator tests: the device's settings as table-row
// values, and reading a face's file descriptor.

#include "tests/sim/sim_device.h"

#include <QByteArray>
#include <QMetaType>

#include <cstdint>
#include <poll.h>
#include <unistd.h>

Q_DECLARE_METATYPE(SimDevice::Generation)
Q_DECLARE_METATYPE(SimDevice::Mode)
Q_DECLARE_METATYPE(SimDevice::DriveFileLoss)

// Upper bound for a reply that is on its way.
inline constexpr int kReplyWaitMs = 2000;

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

#pragma once
// What an action prints on the process's standard output, read back through a
// temporary file so that output from C stdio and raw writes alike is caught.

#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <unistd.h>

inline QString stdoutOf(const std::function<void()> &action)
{
    std::fflush(stdout);
    QTemporaryFile capture;
    if (!capture.open())
        return QStringLiteral("<no capture file>");
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    action();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    capture.seek(0);
    return QString::fromLocal8Bit(capture.readAll());
}

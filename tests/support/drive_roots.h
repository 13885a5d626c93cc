#pragma once
// The roots of the drives that platform::removableDriveRoots() listed, as
// texts to compare.

#include "device/platform/platform.h"

#include <QStringList>
#include <vector>

inline QStringList rootsOf(const std::vector<platform::RemovableDrive> &drives)
{
    QStringList roots;
    for (const platform::RemovableDrive &drive : drives)
        roots << QString::fromStdU16String(drive.root);
    return roots;
}

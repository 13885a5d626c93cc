#pragma once
// The NUL-terminated UTF-16 path that the PC file functions take.

#include "operations/platform/pc_files.h"

#include <QString>

class PcPath {
public:
    // False, leaving the path empty, for a name longer than the file
    // functions take: cutting it would name a different file.
    bool assign(const QString &fileName);
    const char16_t *units() const { return units_; }
    QString text() const;

private:
    char16_t units_[kPcPathMaxUnits + 1] = {};
};

// The red line for a name that does not fit.
QString fileNameTooLongText(const QString &fileName);

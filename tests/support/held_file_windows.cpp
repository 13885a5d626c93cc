#include "tests/support/held_file.h"

#include <QDir>

#include <windows.h>

namespace {

HANDLE handleOf(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

} // namespace

// Share mode 0: no other open of the file succeeds while this handle lives.
HeldFile::HeldFile(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    handle_ = reinterpret_cast<intptr_t>(file);
    held_ = file != INVALID_HANDLE_VALUE;
}

HeldFile::~HeldFile()
{
    if (held_)
        CloseHandle(handleOf(handle_));
}

// PC file layer for Windows.

#include "operations/platform/pc_files.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// wchar_t is UTF-16 here, so the path goes to the system unchanged.
const wchar_t *asWide(const char16_t *path)
{
    return reinterpret_cast<const wchar_t *>(path);
}

bool pathFits(const char16_t *path)
{
    if (!path)
        return false;
    for (int i = 0; i <= kPcPathMaxUnits; ++i) {
        if (path[i] == 0)
            return i > 0;
    }
    return false;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool reset()
    {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// The full path with the long-path prefix: the temporary name beside a target
// of 259 units would otherwise pass MAX_PATH. GetFullPathNameW also turns the
// dialog's forward slashes into the backslashes that the prefix requires.
std::wstring extendedFullPath(const char16_t *path)
{
    std::vector<wchar_t> full(32768);
    const DWORD length = GetFullPathNameW(asWide(path), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return std::wstring();
    const std::wstring plain(full.data(), length);
    if (plain.compare(0, 4, L"\\\\?\\") == 0)
        return plain;
    if (plain.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + plain.substr(2);
    return L"\\\\?\\" + plain;
}

std::wstring temporaryBeside(const std::wstring &target)
{
    static std::atomic<unsigned> serial{0};
    const std::size_t slash = target.rfind(L'\\');
    wchar_t name[48];
    std::swprintf(name, sizeof name / sizeof name[0], L"\\~kelvo%lx-%x.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()), serial.fetch_add(1));
    return target.substr(0, slash) + name;
}

} // namespace

uint32_t readFileAt(const char16_t *path, unsigned char *buffer, int32_t count, int32_t offset)
{
    if (!buffer || count <= 0 || !pathFits(path))
        return 0;
    Handle file(CreateFileW(asWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    if (!file.valid())
        return 0;
    if (SetFilePointer(file.get(), offset, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER
        && GetLastError() != NO_ERROR)
        return 0;
    // A failed ReadFile fails the whole: part of a file is not the file. A
    // short count is read on from where it stopped, since Wine reports the
    // bytes before a bad spot as a success and fails only the next read;
    // at the true end of the file that next read gives 0 bytes.
    const DWORD wanted = static_cast<DWORD>(count);
    DWORD got = 0;
    while (got < wanted) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer + got, wanted - got, &n, nullptr))
            return 0;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

uint32_t writeWholeFile(const char16_t *path, const unsigned char *buffer, int32_t count)
{
    if (!buffer || count <= 0 || !pathFits(path))
        return 0;
    const std::wstring target = extendedFullPath(path);
    if (target.empty())
        return 0;

    // Refused by its attribute, not only by the open below: where the open
    // is let through all the same (Wine run by root), the rename would
    // replace the read-only file.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return 0;

    // Share mode 0: the open fails while any other handle has the file, and
    // also when we may not write it. A missing file is no obstacle.
    {
        Handle guard(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!guard.valid() && GetLastError() != ERROR_FILE_NOT_FOUND)
            return 0;
    }

    const std::wstring temporaryPath = temporaryBeside(target);
    Handle temporary(CreateFileW(temporaryPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!temporary.valid())
        return 0;
    DWORD written = 0;
    WriteFile(temporary.get(), buffer, static_cast<DWORD>(count), &written, nullptr);
    bool stored = written == static_cast<DWORD>(count) && FlushFileBuffers(temporary.get()) != 0;
    stored = temporary.reset() && stored;
    // The move fails, like the exclusive open, while another program holds the target.
    if (!stored
        || !MoveFileExW(temporaryPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporaryPath.c_str());
        return 0;
    }
    return written;
}

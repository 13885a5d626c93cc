// Windows implementation of the platform layer: HID interfaces through SetupAPI
// and the HID class driver, overlapped report transfers, drive letters.

#include "device/link_constants.h"
#include "device/platform/platform.h"
#include "device/platform/unbuffered_span.h"
#include "device/platform/windows_config.h"

#include <windows.h>

#include <setupapi.h>

// The HID headers declare C functions without saying so; hidsdi.h brings
// hidusage.h and hidpi.h in the order they need.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

HANDLE handleOf(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

// wchar_t is a UTF-16 unit on Windows.
const wchar_t *wide(const std::u16string &text) { return reinterpret_cast<const wchar_t *>(text.c_str()); }

// One event per direction, manual reset and created signalled; a transfer of
// that direction resets it before it starts.
HANDLE hidReadEvent = nullptr;
HANDLE hidWriteEvent = nullptr;

} // namespace

WindowsConfig &windowsConfig()
{
    static WindowsConfig config;
    return config;
}

// ---- HID ----------------------------------------------------------------------

bool hidInterfacePaths(std::vector<std::u16string> &paths)
{
    paths.clear();
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return false;

    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData;
        std::memset(&interfaceData, 0, sizeof interfaceData);
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &interfaceData))
            break;

        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        auto *detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(std::calloc(1, size));
        if (!detail)
            continue;
        // The size field is that of the fixed part, not of the allocation.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr, nullptr))
            paths.emplace_back(reinterpret_cast<const char16_t *>(detail->DevicePath));
        std::free(detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

// Windows tells an interface's ids only through an open handle, so a refused
// open has nothing to tell.
Handle hidOpenInterface(const std::u16string &path, HidRefusal *)
{
    HANDLE handle = CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return kNoHandle;
    return reinterpret_cast<Handle>(handle);
}

bool hidGetAttributes(Handle handle, uint16_t &vendorId, uint16_t &productId)
{
    HIDD_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(handleOf(handle), &attributes))
        return false;
    vendorId = attributes.VendorID;
    productId = attributes.ProductID;
    return true;
}

bool hidGetCaps(Handle handle, uint16_t &usagePage, uint16_t &usage)
{
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(handleOf(handle), &preparsed))
        return false;
    HIDP_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    const bool ok = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(preparsed);
    if (!ok)
        return false;
    usagePage = caps.UsagePage;
    usage = caps.Usage;
    return true;
}

void hidClose(Handle handle) { CloseHandle(handleOf(handle)); }

void hidInitTransfers()
{
    hidReadEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    hidWriteEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

namespace {

// Cancels a transfer still in flight and waits until it has ended, so that the
// system writes neither the OVERLAPPED record nor the buffer after we return.
void cancelAndWait(HANDLE handle, OVERLAPPED &overlapped)
{
    const DWORD error = GetLastError();
    CancelIo(handle);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
    SetLastError(error);
}

TransferResult overlappedTransfer(HANDLE handle, HANDLE event, bool write, uint8_t *buffer, int length,
                                  int timeoutMs)
{
    ResetEvent(event);
    OVERLAPPED overlapped;
    std::memset(&overlapped, 0, sizeof overlapped);
    overlapped.hEvent = event;

    const BOOL done = write ? WriteFile(handle, buffer, DWORD(length), nullptr, &overlapped)
                            : ReadFile(handle, buffer, DWORD(length), nullptr, &overlapped);
    if (!done) {
        if (GetLastError() != ERROR_IO_PENDING)
            return {TransferOutcome::Failed, 0};
        const DWORD wait = WaitForSingleObject(event, DWORD(std::max(timeoutMs, 0)));
        if (wait == WAIT_TIMEOUT) {
            cancelAndWait(handle, overlapped);
            return {TransferOutcome::TimedOut, 0};
        }
        if (wait != WAIT_OBJECT_0) {
            // The transfer is still pending; it must end before its record does.
            cancelAndWait(handle, overlapped);
            return {TransferOutcome::Failed, 0};
        }
    }
    DWORD transferred = 0;
    if (!GetOverlappedResult(handle, &overlapped, &transferred, FALSE))
        return {TransferOutcome::Failed, 0};
    return {TransferOutcome::Done, int(transferred)};
}

int waitFor(int timeoutMs)
{
    const std::function<int(int)> &lengthen = windowsConfig().hidWaitMs;
    return lengthen ? lengthen(timeoutMs) : timeoutMs;
}

} // namespace

TransferResult hidReadReport(Handle handle, uint8_t *report, int reportLength, int timeoutMs)
{
    return overlappedTransfer(handleOf(handle), hidReadEvent, false, report, reportLength, waitFor(timeoutMs));
}

TransferResult hidWriteReport(Handle handle, const uint8_t *report, int reportLength, int timeoutMs)
{
    // WriteFile only reads the buffer; the shared helper takes it writable.
    return overlappedTransfer(handleOf(handle), hidWriteEvent, true, const_cast<uint8_t *>(report), reportLength,
                              waitFor(timeoutMs));
}

// The HID class driver keeps input reports that nobody read in a ring buffer
// per handle. Flushing it is meant to throw them away, but Wine's keeps them
// through a flush, so what is still there is read off too, each read given
// no time to wait: it ends at the first one that finds nothing.
void hidDropPendingReports(Handle handle)
{
    constexpr int kMostDropped = 64;   // the class driver's ring holds 32 by default
    HidD_FlushQueue(handleOf(handle));
    uint8_t report[kHidReportLimit];
    for (int dropped = 0; dropped < kMostDropped; ++dropped) {
        const TransferResult result =
            overlappedTransfer(handleOf(handle), hidReadEvent, false, report, int(sizeof report), 0);
        if (result.outcome != TransferOutcome::Done)
            break;
    }
}

namespace {

constexpr DWORD kErrorTextUnits = 256;

// The system's text for an error code, as FormatMessage words it: with its
// line break at the end.
void errorText(DWORD code, wchar_t (&text)[kErrorTextUnits])
{
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                        kErrorTextUnits, nullptr))
        text[0] = 0;
}

} // namespace

void printLastError()
{
    const DWORD code = GetLastError();
    wchar_t text[kErrorTextUnits];
    errorText(code, text);
    std::printf("err %ld: %ls\n", long(int32_t(code)), text);
    std::fflush(stdout);
}

// ---- Drives --------------------------------------------------------------------

bool removableDriveRoots(std::vector<RemovableDrive> &removable, std::u16string &lastRoot)
{
    constexpr DWORD kListUnits = 260;
    constexpr DWORD kEntryUnits = 4;   // "X:\" and its NUL
    wchar_t list[kListUnits] = {};
    const DWORD length = GetLogicalDriveStringsW(kListUnits - 1, list);
    // A result past the buffer is the size it would have needed: nothing was written.
    if (length == 0 || length >= kListUnits)
        return false;
    removable.clear();
    for (DWORD at = 0; at < length; at += kEntryUnits) {
        if (GetDriveTypeW(list + at) == DRIVE_REMOVABLE)
            removable.push_back({std::u16string(reinterpret_cast<const char16_t *>(list + at), kEntryUnits - 1), 0});
    }
    lastRoot.assign(reinterpret_cast<const char16_t *>(list + (length - 1) / kEntryUnits * kEntryUnits),
                    kEntryUnits - 1);
    return true;
}

void volumeLabel(const RemovableDrive &drive, char16_t *label, int capacity)
{
    GetVolumeInformationW(wide(drive.root), reinterpret_cast<wchar_t *>(label), DWORD(capacity), nullptr, nullptr,
                          nullptr, nullptr, 0);
}

// ---- The device's files ----------------------------------------------------------

namespace {

thread_local std::u16string fileError;

// Without the line break, so that the text can stand inside a line.
void noteFileError(DWORD code)
{
    wchar_t text[kErrorTextUnits];
    errorText(code, text);
    fileError.assign(reinterpret_cast<const char16_t *>(text));
    while (!fileError.empty() && (fileError.back() == u'\n' || fileError.back() == u'\r' || fileError.back() == u' '))
        fileError.pop_back();
}

} // namespace

std::u16string lastFileError() { return fileError; }

bool fileExists(const std::u16string &path)
{
    const DWORD attributes = GetFileAttributesW(wide(path));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The device answers through K-DRIVER.DMP; a copy in the file cache would be
// the answer to an earlier command.
Handle openUnbuffered(const std::u16string &path)
{
    HANDLE file = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        noteFileError(GetLastError());
        return kNoHandle;
    }
    fileError.clear();
    return reinterpret_cast<Handle>(file);
}

int readUnbuffered(Handle file, uint8_t *buffer, int count, int64_t offset)
{
    fileError.clear();
    if (count <= 0 || offset < 0)
        return 0;
    const int64_t start = alignDown(offset);
    const int64_t span = alignUp(offset + count) - start;
    void *aligned = VirtualAlloc(nullptr, SIZE_T(span), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!aligned) {
        noteFileError(GetLastError());
        return 0;
    }
    LONG high = LONG(start >> 32);
    SetFilePointer(handleOf(file), LONG(start & 0xFFFFFFFF), &high, FILE_BEGIN);
    DWORD got = 0;
    // A read that begins at or past the end succeeds with nothing.
    if (!ReadFile(handleOf(file), aligned, DWORD(span), &got, nullptr)) {
        noteFileError(GetLastError());
        got = 0;
    }
    int copied = 0;
    const int64_t skip = offset - start;
    if (int64_t(got) > skip) {
        copied = int(std::min<int64_t>(int64_t(got) - skip, count));
        std::memcpy(buffer, static_cast<uint8_t *>(aligned) + skip, size_t(copied));
    }
    VirtualFree(aligned, 0, MEM_RELEASE);
    return copied;
}

void closeFile(Handle file) { CloseHandle(handleOf(file)); }

int writeCommandFile(const std::u16string &path, const uint8_t *data, int length)
{
    HANDLE file = CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        noteFileError(GetLastError());
        return -1;
    }
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    if (!WriteFile(file, data, DWORD(std::max(length, 0)), &written, nullptr))
        error = GetLastError();
    // The sectors must reach the device before its reply is read.
    else if (!FlushFileBuffers(file))
        error = GetLastError();
    CloseHandle(file);
    if (error != ERROR_SUCCESS) {
        noteFileError(error);
        return 0;
    }
    fileError.clear();
    return int(written);
}

} // namespace platform

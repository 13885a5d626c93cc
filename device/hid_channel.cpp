#include "device/hid_channel.h"

#include "device/platform/platform.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct HidInterface {
    platform::Handle handle;
    int32_t active;
};

// The opened interfaces in the order they were opened; index 0 is the front.
// Not locked: the device link never enumerates while a transfer runs.
std::list<HidInterface> hidDeviceList;

// One lock per direction, so a read and a write may be in flight together.
std::mutex hidReadLock;
std::mutex hidWriteLock;
std::once_flag transfersReady;

using Report = std::array<uint8_t, kHidReportLimit>;

void closeAll()
{
    for (const HidInterface &device : hidDeviceList)
        platform::hidClose(device.handle);
    hidDeviceList.clear();
}

bool matches(int32_t wanted, uint16_t value) { return wanted <= 0 || uint16_t(wanted) == value; }

// The interface at deviceIndex (the first for 0 or below), or null.
const HidInterface *interfaceAt(int32_t deviceIndex)
{
    auto it = hidDeviceList.begin();
    for (int32_t step = 0; step < deviceIndex && it != hidDeviceList.end(); ++step)
        ++it;
    if (it == hidDeviceList.end() || !it->active)
        return nullptr;
    return &*it;
}

// A payload of length bytes travels in a report of length + 1.
bool fitsReport(int32_t length) { return length >= 0 && length <= kHidReportLimit - 1; }

} // namespace

int32_t hidOpen(int32_t maxCount, int32_t vendorId, int32_t productId, int32_t usagePage, int32_t usage)
{
    closeAll();
    if (maxCount < 1)
        return 0;
    std::call_once(transfersReady, platform::hidInitTransfers);

    std::vector<std::u16string> paths;
    if (!platform::hidInterfacePaths(paths))
        return 0;

    int32_t count = 0;
    for (const std::u16string &path : paths) {
        const platform::Handle handle = platform::hidOpenInterface(path);
        if (handle == platform::kNoHandle)
            continue;
        uint16_t vendor = 0, product = 0, page = 0, use = 0;
        if (!platform::hidGetAttributes(handle, vendor, product) || !matches(vendorId, vendor)
            || !matches(productId, product) || !platform::hidGetCaps(handle, page, use) || !matches(usagePage, page)
            || !matches(usage, use)) {
            platform::hidClose(handle);
            continue;
        }
        try {
            hidDeviceList.push_back({handle, 1});
        } catch (const std::bad_alloc &) {
            platform::hidClose(handle);
            continue;
        }
        if (++count == maxCount)
            break;
    }
    return count;
}

int32_t hidRead(int32_t deviceIndex, uint8_t *buffer, int32_t length, int32_t timeoutMs)
{
    if (!fitsReport(length))
        return -1;
    const HidInterface *device = interfaceAt(deviceIndex);
    if (!device)
        return -1;

    Report report{};
    platform::TransferResult result;
    {
        std::lock_guard<std::mutex> lock(hidReadLock);
        result = platform::hidReadReport(device->handle, report.data(), length + 1, timeoutMs);
        if (result.outcome == platform::TransferOutcome::Failed)
            printLastError();
    }
    if (result.outcome == platform::TransferOutcome::Failed)
        return -1;
    if (result.outcome == platform::TransferOutcome::TimedOut)
        return 0;
    if (result.bytes == 0)
        return -1;
    // The report ID byte is skipped without a look; a report of the ID alone
    // carries nothing and gives 0.
    const int32_t copied = std::min(result.bytes - 1, length);
    if (copied > 0)
        std::memcpy(buffer, report.data() + 1, size_t(copied));
    return copied;
}

int32_t hidWrite(int32_t deviceIndex, const uint8_t *data, int32_t length, int32_t timeoutMs)
{
    if (!fitsReport(length))
        return -1;
    const HidInterface *device = interfaceAt(deviceIndex);
    if (!device)
        return -1;

    Report report{};
    platform::TransferResult result;
    {
        std::lock_guard<std::mutex> lock(hidWriteLock);
        report[0] = 0;   // report ID: the device numbers no reports
        if (length > 0)
            std::memcpy(report.data() + 1, data, size_t(length));
        result = platform::hidWriteReport(device->handle, report.data(), length + 1, timeoutMs);
        if (result.outcome == platform::TransferOutcome::Failed)
            printLastError();
    }
    if (result.outcome == platform::TransferOutcome::Failed)
        return -1;
    if (result.outcome == platform::TransferOutcome::TimedOut)
        return 0;
    if (result.bytes == 0)
        return -1;
    return result.bytes - 1;
}

void printLastError() { platform::printLastError(); }

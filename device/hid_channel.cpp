#include "device/hid_channel.h"

#include "device/host_failure.h"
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
    std::u16string path;
};

// The opened interfaces in the order they were opened; index 0 is the front.
// Not locked: the device link never enumerates while a transfer runs.
std::list<HidInterface> hidDeviceList;

// One lock per direction, so a read and a write may be in flight together.
std::mutex hidReadLock;
std::mutex hidWriteLock;
std::once_flag transfersReady;

// The first interface of the last enumeration that had the wanted ids but
// was refused for lack of permission.
bool refusalSeen = false;
std::u16string refusedPath;
platform::HidRefusal refusal;

using Report = std::array<uint8_t, kHidReportLimit>;

void closeAll()
{
    for (const HidInterface &device : hidDeviceList)
        platform::hidClose(device.handle);
    hidDeviceList.clear();
}

// Compared as 32-bit numbers: a filter beyond 16 bits matches no interface.
bool matches(int32_t wanted, uint16_t value) { return wanted <= 0 || wanted == int32_t(value); }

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

// What both directions share: the checks, the transfer under that direction's
// lock, and the mapping of its outcome. True when it completed and moved
// something, its count (report ID included) in `bytes`; otherwise false with
// the call's result there: -1 for an error or a transfer of nothing, 0 on a
// time-out.
template <typename Transfer>
bool transferReport(int32_t deviceIndex, int32_t length, std::mutex &lock, int32_t &bytes, Transfer transfer)
{
    bytes = -1;
    if (!fitsReport(length))
        return false;
    const HidInterface *device = interfaceAt(deviceIndex);
    if (!device)
        return false;

    platform::TransferResult result;
    {
        std::lock_guard<std::mutex> held(lock);
        result = transfer(*device);
        if (result.outcome == platform::TransferOutcome::Failed)
            printLastError();
    }
    if (result.outcome == platform::TransferOutcome::Failed)
        return false;
    if (result.outcome == platform::TransferOutcome::TimedOut) {
        bytes = 0;
        return false;
    }
    if (result.bytes == 0)
        return false;
    bytes = result.bytes;
    return true;
}

// A reply that came after its read had timed out still waits in the input
// queue, and the next read would take it for the answer to the next request.
// So every request starts with an empty queue. A read in flight will take
// whatever is queued itself; the write does not wait for it.
void dropLeftoverReports(int32_t deviceIndex)
{
    const HidInterface *device = interfaceAt(deviceIndex);
    if (!device)
        return;
    std::unique_lock<std::mutex> held(hidReadLock, std::try_to_lock);
    if (held.owns_lock())
        platform::hidDropPendingReports(device->handle);
}

} // namespace

int32_t hidOpen(int32_t maxCount, int32_t vendorId, int32_t productId, int32_t usagePage, int32_t usage)
{
    closeAll();
    refusalSeen = false;
    if (maxCount < 1)
        return 0;
    std::call_once(transfersReady, platform::hidInitTransfers);

    std::vector<std::u16string> paths;
    if (!platform::hidInterfacePaths(paths))
        return 0;

    int32_t count = 0;
    for (const std::u16string &path : paths) {
        platform::HidRefusal refused;
        const platform::Handle handle = platform::hidOpenInterface(path, &refused);
        if (handle == platform::kNoHandle) {
            if (refused.refused && !refusalSeen && matches(vendorId, refused.vendorId)
                && matches(productId, refused.productId)) {
                refusalSeen = true;
                refusedPath = path;
                refusal = refused;
            }
            continue;
        }
        uint16_t vendor = 0, product = 0, page = 0, use = 0;
        if (!platform::hidGetAttributes(handle, vendor, product) || !matches(vendorId, vendor)
            || !matches(productId, product) || !platform::hidGetCaps(handle, page, use) || !matches(usagePage, page)
            || !matches(usage, use)) {
            platform::hidClose(handle);
            continue;
        }
        try {
            hidDeviceList.push_back({handle, 1, path});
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
    Report report{};
    int32_t bytes = 0;
    if (!transferReport(deviceIndex, length, hidReadLock, bytes, [&](const HidInterface &device) {
            const platform::TransferResult result =
                platform::hidReadReport(device.handle, report.data(), length + 1, timeoutMs);
            // The device did answer, but with nothing: no time-out, no system error.
            if (result.outcome == platform::TransferOutcome::Done && result.bytes <= 1 && length > 0)
                noteHostFailure(device.path, u"Empty report");
            return result;
        }))
        return bytes;
    // The report ID byte is skipped without a look; a report of the ID alone
    // carries nothing and gives 0.
    const int32_t copied = std::min(bytes - 1, length);
    if (copied > 0)
        std::memcpy(buffer, report.data() + 1, size_t(copied));
    return copied;
}

int32_t hidWrite(int32_t deviceIndex, const uint8_t *data, int32_t length, int32_t timeoutMs)
{
    if (fitsReport(length))
        dropLeftoverReports(deviceIndex);
    Report report{};
    int32_t bytes = 0;
    if (!transferReport(deviceIndex, length, hidWriteLock, bytes, [&](const HidInterface &device) {
            report[0] = 0;   // report ID: the device numbers no reports
            if (length > 0)
                std::memcpy(report.data() + 1, data, size_t(length));
            return platform::hidWriteReport(device.handle, report.data(), length + 1, timeoutMs);
        }))
        return bytes;
    return bytes - 1;
}

bool hidRefusedInterface(std::u16string &path, std::u16string &reason, std::u16string &remedy)
{
    if (!refusalSeen)
        return false;
    path = refusedPath;
    reason = refusal.reason;
    remedy = refusal.remedy;
    return true;
}

void printLastError() { platform::printLastError(); }

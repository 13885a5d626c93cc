// Linux implementation of the platform layer: hidraw nodes found through sysfs,
// drives from mountinfo, and the device's files read around the page cache.

#include "device/platform/platform.h"
#include "device/platform/unbuffered_span.h"

#include "device/link_constants.h"
#include "device/platform/linux_config.h"
#include "device/platform/linux_parsers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

LinuxConfig &linuxConfig()
{
    static LinuxConfig config;
    return config;
}

void resetLinuxConfig() { linuxConfig() = LinuxConfig(); }

// ---- Small file helpers ---------------------------------------------------------

namespace {

// procfs and sysfs files tell no size beforehand: read until the end. The room
// doubles as it fills, so a small file costs little to clear and a mountinfo
// of megabytes few reads.
bool readWholeFile(const std::string &path, std::string &content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr size_t kFirstRoom = 4096;
    content.clear();
    size_t filled = 0;
    ssize_t got;
    do {
        if (filled == content.size())
            content.resize(std::max(kFirstRoom, 2 * filled));
        do
            got = ::read(fd, &content[filled], content.size() - filled);
        while (got < 0 && errno == EINTR);
        if (got > 0)
            filled += size_t(got);
    } while (got > 0);
    ::close(fd);
    content.resize(filled);
    return got == 0;
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void closeDescriptor(int fd)
{
    // close() is not retried after EINTR on Linux: the descriptor is gone either way.
    ::close(fd);
}

// glibc gives the GNU strerror_r unless the XSI one is asked for; accept both.
[[maybe_unused]] const char *pickErrorText(int result, const char *buffer) { return result == 0 ? buffer : ""; }
[[maybe_unused]] const char *pickErrorText(const char *result, const char *) { return result ? result : ""; }

constexpr size_t kErrorTextBytes = 256;

// The system's text for an error code, in the language of the user's locale.
const char *errorText(int code, char (&buffer)[kErrorTextBytes])
{
    return pickErrorText(strerror_r(code, buffer, sizeof buffer), buffer);
}

} // namespace

// ---- HID ----------------------------------------------------------------------

namespace {

// What an opened hidraw node needs besides its descriptor: sysfs is read once,
// at open, as Windows reads attributes and caps from the open handle.
struct HidNode {
    int fd = -1;
    bool idsKnown = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool capsKnown = false;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    bool numberedReports = false;
};

HidNode *nodeOf(Handle handle) { return reinterpret_cast<HidNode *>(handle); }

int openHidNode(const std::string &node)
{
    const LinuxConfig &config = linuxConfig();
    if (config.openHidNode)
        return config.openHidNode(node);
    return ::open(node.c_str(), O_RDWR | O_CLOEXEC);
}

// Waits for events on fd until the deadline; 0 on time-out, -1 on an error.
int pollUntil(int fd, short events, int timeoutMs, short &revents)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        revents = entry.revents;
        return ready;
    }
}

} // namespace

bool hidInterfacePaths(std::vector<std::u16string> &paths)
{
    const LinuxConfig &config = linuxConfig();
    DIR *dir = ::opendir((config.sysRoot + "/class/hidraw").c_str());
    if (!dir)
        return false;
    std::vector<std::pair<unsigned, std::string>> nodes;
    while (const dirent *entry = ::readdir(dir)) {
        unsigned index;
        if (parse::hidrawIndex(entry->d_name, index))
            nodes.emplace_back(index, entry->d_name);
    }
    ::closedir(dir);
    // Numeric order, so hidraw10 comes after hidraw9.
    std::sort(nodes.begin(), nodes.end());
    paths.clear();
    for (const auto &node : nodes) {
        std::u16string path;
        if (parse::utf16FromUtf8(config.devRoot + "/" + node.second, path))
            paths.push_back(path);
    }
    return true;
}

// Without the udev rule a hidraw node belongs to root alone. sysfs is readable
// by everyone, so the ids come first: a refused open of the dumper's node can
// then be told apart from no dumper at all.
Handle hidOpenInterface(const std::u16string &path, HidRefusal *refusal)
{
    const std::string node = parse::utf8FromUtf16(path);
    const std::string device = linuxConfig().sysRoot + "/class/hidraw/" + baseName(node) + "/device/";

    HidNode sysfs;
    std::string text;
    if (readWholeFile(device + "uevent", text))
        sysfs.idsKnown = parse::hidUeventIds(text, sysfs.vendorId, sysfs.productId);

    const int fd = openHidNode(node);
    if (fd < 0) {
        const int error = errno;
        if (refusal && sysfs.idsKnown && (error == EACCES || error == EPERM)) {
            refusal->refused = true;
            refusal->vendorId = sysfs.vendorId;
            refusal->productId = sysfs.productId;
            refusal->reason = error == EACCES ? u"Permission denied" : u"Operation not permitted";
            refusal->remedy = u"install the udev rule: see README";
        }
        return kNoHandle;
    }

    auto *hid = new HidNode(sysfs);
    hid->fd = fd;
    if (readWholeFile(device + "report_descriptor", text)) {
        const auto summary =
            parse::summariseReportDescriptor(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        hid->capsKnown = summary.hasApplication;
        hid->usagePage = summary.usagePage;
        hid->usage = summary.usage;
        hid->numberedReports = summary.numberedReports;
    }
    return reinterpret_cast<Handle>(hid);
}

bool hidGetAttributes(Handle handle, uint16_t &vendorId, uint16_t &productId)
{
    const HidNode *hid = nodeOf(handle);
    if (!hid->idsKnown)
        return false;
    vendorId = hid->vendorId;
    productId = hid->productId;
    return true;
}

bool hidGetCaps(Handle handle, uint16_t &usagePage, uint16_t &usage)
{
    const HidNode *hid = nodeOf(handle);
    if (!hid->capsKnown)
        return false;
    usagePage = hid->usagePage;
    usage = hid->usage;
    return true;
}

void hidClose(Handle handle)
{
    HidNode *hid = nodeOf(handle);
    closeDescriptor(hid->fd);
    delete hid;
}

void hidInitTransfers() {}

namespace {

int waitFor(int fd, int timeoutMs)
{
    const LinuxConfig &config = linuxConfig();
    return config.hidWaitMs ? config.hidWaitMs(fd, timeoutMs) : timeoutMs;
}

} // namespace

// Transfers wait in poll() and then move one report with one read() or write(),
// so a time-out never leaves a transfer behind: nothing was started.
TransferResult hidReadReport(Handle handle, uint8_t *report, int reportLength, int timeoutMs)
{
    const HidNode *hid = nodeOf(handle);
    short revents = 0;
    const int ready = pollUntil(hid->fd, POLLIN, waitFor(hid->fd, timeoutMs), revents);
    if (ready < 0)
        return {TransferOutcome::Failed, 0};
    if (ready == 0)
        return {TransferOutcome::TimedOut, 0};
    if (!(revents & POLLIN)) {
        // A hidraw node whose device is gone polls as POLLERR | POLLHUP, POLLIN
        // only while reports from before are queued; its read() then says EIO.
        errno = (revents & POLLNVAL) ? EBADF : EIO;
        return {TransferOutcome::Failed, 0};
    }

    // hidraw hands over an unnumbered report without its ID byte; Windows, and so
    // the layer above, sees report ID 0 in front of it.
    const int idBytes = hid->numberedReports ? 0 : 1;
    ssize_t got;
    do
        got = ::read(hid->fd, report + idBytes, size_t(reportLength - idBytes));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return {TransferOutcome::Failed, 0};
    if (got == 0 && (revents & POLLHUP)) {
        // The other end went away: nothing more will come. EIO is what
        // hidraw's own read() says once its device is gone.
        errno = EIO;
        return {TransferOutcome::Failed, 0};
    }
    if (idBytes)
        report[0] = 0;
    return {TransferOutcome::Done, int(got) + idBytes};
}

// hidraw hands the whole buffer, report ID 0 first, to the device's driver;
// for an unnumbered device the USB driver drops that byte before the wire. So
// the whole buffer is written either way.
//
// No poll() first: hidraw polls as always writable, so it would only cost a
// system call per report. The time-out can't bound the write itself either: a
// write() in progress can't be cancelled, and the kernel's USB layer ends it
// after its own time-out if the device stalls. A device that is gone fails the
// write with ENODEV.
TransferResult hidWriteReport(Handle handle, const uint8_t *report, int reportLength, int /*timeoutMs*/)
{
    const HidNode *hid = nodeOf(handle);
    ssize_t written;
    do
        written = ::write(hid->fd, report, size_t(reportLength));
    while (written < 0 && errno == EINTR);
    if (written < 0)
        return {TransferOutcome::Failed, 0};
    return {TransferOutcome::Done, int(written)};
}

// hidraw queues up to 64 input reports per open node; the bound only keeps a
// device that never stops talking from holding the caller here.
constexpr int kMostDroppedReports = 256;

void hidDropPendingReports(Handle handle)
{
    const HidNode *hid = nodeOf(handle);
    uint8_t discarded[kHidReportLimit];
    for (int dropped = 0; dropped < kMostDroppedReports; ++dropped) {
        pollfd entry{hid->fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & POLLIN))
            return;
        if (::read(hid->fd, discarded, sizeof discarded) <= 0)
            return;   // gone, or nothing after all: the transfer will tell
    }
}

void printLastError()
{
    const int code = errno;
    char buffer[kErrorTextBytes] = {};
    const char *text = errorText(code, buffer);

    std::wstring wide;
    std::mbstate_t state{};
    const char *source = text;
    const size_t units = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (units != size_t(-1)) {
        wide.resize(units);
        state = std::mbstate_t{};
        source = text;
        std::mbsrtowcs(&wide[0], &source, units, &state);
    } else {
        for (const char *c = text; *c; ++c)
            wide += wchar_t(static_cast<unsigned char>(*c));
    }
    std::printf("err %ld: %ls\n", long(code), wide.c_str());
    std::fflush(stdout);
}

// ---- Drives --------------------------------------------------------------------

namespace {

struct MountRecord {
    unsigned major = 0;
    unsigned minor = 0;
};

// A removable mount as the search first lists it: its folder stays a view of
// the UTF-8 text until the list is complete.
struct ListedMount {
    std::string_view folder;   // escapes decoded, without a trailing "/"
    MountRecord device;
    bool hidden = false;       // by a later mount on the same folder
};

enum class Flag { Missing, Clear, Set };

// Room for "%sK-DRIVER.DMP" within the path's units and its NUL.
constexpr size_t kLongestRoot = size_t(kDrivePathUnits) - std::size(kDataFileName);

// A sysfs flag: one read of a few bytes.
Flag readFlag(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Flag::Missing;
    char first = 0;
    ssize_t got;
    do
        got = ::read(fd, &first, 1);
    while (got < 0 && errno == EINTR);
    closeDescriptor(fd);
    if (got < 0)
        return Flag::Missing;
    return got == 1 && first == '1' ? Flag::Set : Flag::Clear;
}

std::string blockEntry(const MountRecord &mount)
{
    return linuxConfig().sysRoot + "/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor);
}

// A disk answers with its own removable flag. A partition has none; its disk,
// the folder above it in sysfs, has. dev/block/MAJ:MIN is a link to the
// partition, and the kernel takes ".." after following it, so no realpath()
// (a readlink per component) is needed to name the disk.
bool blockDeviceIsRemovable(const MountRecord &mount)
{
    const std::string entry = blockEntry(mount);
    const Flag own = readFlag(entry + "/removable");
    if (own != Flag::Missing)
        return own == Flag::Set;
    return readFlag(entry + "/../removable") == Flag::Set;
}

// A block device mounted on many folders (bind mounts) has its flag read once
// per search; a stick may have been swapped since the last one.
bool isRemovable(const MountRecord &mount, std::unordered_map<dev_t, bool> &known)
{
    // Major 0 is the kernel's anonymous devices: tmpfs, overlay, proc, FUSE
    // without a block device. None is a drive, and sysfs has no entry for them.
    if (mount.major == 0)
        return false;
    const auto [at, fresh] = known.try_emplace(makedev(mount.major, mount.minor), false);
    if (fresh)
        at->second = blockDeviceIsRemovable(mount);
    return at->second;
}

// A mount point as the search compares it: escapes decoded, into unescaped
// when it has any, and a trailing "/" dropped, which its root puts back.
std::string_view folderOf(std::string_view mountPoint, std::string &unescaped)
{
    std::string_view folder = mountPoint;
    if (mountPoint.find('\\') != std::string_view::npos) {
        const size_t start = unescaped.size();
        parse::appendUnescaped(mountPoint, unescaped);
        folder = std::string_view(unescaped).substr(start);
    }
    if (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    return folder;
}

// Whether the folder's root is UTF-8 and short enough for the device's file
// names to follow it. Nearly every path is ASCII and needs no conversion to tell.
bool fitsAsRoot(std::string_view folder, std::u16string &scratch)
{
    size_t units = folder.size() + 1;
    if (!std::all_of(folder.begin(), folder.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        if (!parse::utf16FromUtf8(folder, scratch))
            return false;
        units = scratch.size() + 1;
    }
    return units <= kLongestRoot;
}

std::u16string rootOf(std::string_view folder)
{
    std::u16string root;
    parse::utf16FromUtf8(folder, root);   // it was found to be UTF-8 when it was listed
    root += u'/';
    return root;
}

} // namespace

// Only the removable mounts are kept and hashed; every other line costs its
// fields and, on a block device, one look at what its flag said.
bool removableDriveRoots(std::vector<RemovableDrive> &removable, std::u16string &lastRoot)
{
    std::string text;
    if (!readWholeFile(linuxConfig().mountInfo, text))
        return false;
    const std::string_view lines(text);

    // A decoded folder is never longer than its field, so this stays within
    // its reserve and the views into it stay put.
    std::string unescaped;
    unescaped.reserve(text.size());
    std::vector<ListedMount> listed;
    std::unordered_map<std::string_view, size_t> latest;   // folder -> its removable mount
    std::unordered_map<dev_t, bool> removableByDevice;
    std::u16string scratch;
    std::optional<std::string_view> last;   // the folder of the last mount that can be a root
    parse::MountEntry entry;
    for (size_t next = 0; next < lines.size();) {
        const size_t newLine = std::min(lines.find('\n', next), lines.size());
        const std::string_view line = lines.substr(next, newLine - next);
        next = newLine + 1;
        if (!parse::mountInfoLine(line, entry) || entry.mountPoint.empty())
            continue;
        const std::string_view folder = folderOf(entry.mountPoint, unescaped);
        // A later mount on the same folder, removable or not, hides the earlier
        // one and takes its own place in the list. A folder that can't be a
        // root is the same for both, so it hides nothing that was listed.
        const auto earlier = latest.find(folder);
        if (earlier != latest.end()) {
            listed[earlier->second].hidden = true;
            latest.erase(earlier);
        }
        if (!fitsAsRoot(folder, scratch))
            continue;
        last = folder;
        const MountRecord device{entry.major, entry.minor};
        if (!isRemovable(device, removableByDevice))
            continue;
        listed.push_back({folder, device});
        latest.emplace(folder, listed.size() - 1);
    }
    if (!last)
        return false;

    removable.clear();
    for (const ListedMount &mount : listed) {
        if (!mount.hidden)
            removable.push_back({rootOf(mount.folder), uint64_t(makedev(mount.device.major, mount.device.minor))});
    }
    lastRoot = rootOf(*last);
    return true;
}

void volumeLabel(const RemovableDrive &drive, char16_t *label, int capacity)
{
    if (capacity <= 0)
        return;
    label[0] = 0;
    const std::string dirPath = linuxConfig().byLabelDir;
    DIR *dir = ::opendir(dirPath.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        struct stat target;
        if (::stat((dirPath + "/" + name).c_str(), &target) != 0 || !S_ISBLK(target.st_mode)
            || uint64_t(target.st_rdev) != drive.device)
            continue;
        std::u16string text;
        if (!parse::utf16FromUtf8(parse::udevDecodedName(name), text))
            continue;
        const size_t units = std::min(text.size(), size_t(capacity - 1));
        std::copy(text.begin(), text.begin() + long(units), label);
        label[units] = 0;
        return;
    }
}

// ---- The device's files ----------------------------------------------------------

namespace {

thread_local std::u16string fileError;

void noteFileError(int code)
{
    char buffer[kErrorTextBytes] = {};
    const std::string text = errorText(code, buffer);
    fileError.clear();
    if (!parse::utf16FromUtf8(text, fileError))
        fileError.assign(text.begin(), text.end());
}

} // namespace

std::u16string lastFileError() { return fileError; }

bool fileExists(const std::u16string &path)
{
    struct stat status;
    return ::stat(parse::utf8FromUtf16(path).c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// The device answers through K-DRIVER.DMP; a copy in the page cache would be
// the answer to an earlier command.
Handle openUnbuffered(const std::u16string &path)
{
    const std::string name = parse::utf8FromUtf16(path);
    int fd = -1;
    if (linuxConfig().directIo)
        fd = ::open(name.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    else
        errno = EINVAL;
    // Some file systems refuse O_DIRECT; their cached pages are dropped before
    // every read instead.
    if (fd < 0 && errno == EINVAL)
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        noteFileError(errno);
        return kNoHandle;
    }
    fileError.clear();
    return Handle(fd);
}

int readUnbuffered(Handle file, uint8_t *buffer, int count, int64_t offset)
{
    const int fd = int(file);
    fileError.clear();
    if (count <= 0 || offset < 0)
        return 0;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        noteFileError(errno);
        return 0;
    }
    if (!(flags & O_DIRECT))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);

    const int64_t start = alignDown(offset);
    const int64_t span = alignUp(offset + count) - start;
    void *aligned = nullptr;
    const int allocated = ::posix_memalign(&aligned, size_t(kUnbufferedAlignment), size_t(span));
    if (allocated != 0) {
        noteFileError(allocated);
        return 0;
    }
    ssize_t got;
    do
        got = ::pread(fd, aligned, size_t(span), off_t(start));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        noteFileError(errno);
    int copied = 0;
    const int64_t skip = offset - start;
    if (got > skip) {
        copied = int(std::min<int64_t>(got - skip, count));
        std::memcpy(buffer, static_cast<uint8_t *>(aligned) + skip, size_t(copied));
    }
    std::free(aligned);
    return copied;
}

void closeFile(Handle file) { closeDescriptor(int(file)); }

int writeCommandFile(const std::u16string &path, const uint8_t *data, int length)
{
    const std::string name = parse::utf8FromUtf16(path);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        noteFileError(errno);
        return -1;
    }
    ssize_t written;
    do
        written = ::write(fd, data, size_t(std::max(length, 0)));
    while (written < 0 && errno == EINTR);
    // Without the fsync the sectors could wait in the page cache, and the
    // device would answer a command it never received.
    int error = written < 0 ? errno : 0;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    closeDescriptor(fd);
    if (error != 0) {
        noteFileError(error);
        return 0;
    }
    fileError.clear();
    return int(written);
}

} // namespace platform

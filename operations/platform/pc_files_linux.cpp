// PC file layer for Linux.
//
// Linux has no share modes. For the exclusive write the target, when it
// exists, is opened for writing (so a file we may not write stays refused)
// and locked with a non-blocking flock(LOCK_EX); a program that holds a flock
// on it makes the write fail. flock is advisory: a program that has the file
// open without a lock is not noticed, and since the new bytes arrive by
// rename() it keeps reading the old contents through its open descriptor.
//
// A file is saved as a careful editor saves it: into a temporary file beside
// it that takes the old one's owner, group and mode, then renamed over it.
// Where that cannot be done (a folder that takes no new file, a file with
// other hard links that a rename would cut off, an owner or mode the new
// file cannot take) the existing file is written in place instead:
// truncated, written and synced.

#include "operations/platform/pc_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; false when close() reports that data may be lost.
    bool reset()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The kernel takes bytes; file names are UTF-8 here. A lone surrogate has no
// UTF-8 form and a path without its NUL inside the limit is no path: both fail.
bool utf16PathToUtf8(const char16_t *path, std::string &out)
{
    if (!path)
        return false;
    out.clear();
    for (int i = 0; i <= kPcPathMaxUnits; ++i) {
        const char16_t unit = path[i];
        if (unit == 0)
            return !out.empty();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const char16_t low = i < kPcPathMaxUnits ? path[i + 1] : char16_t(0);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        } else {
            appendUtf8(out, unit);
        }
    }
    return false;
}

std::string directoryOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A hidden name beside the target; O_EXCL makes a clash with anything that
// already exists a retry, never an overwrite. On failure, error is the
// reason the folder gave.
Descriptor createTemporaryBeside(const std::string &target, mode_t mode, std::string &temporaryPath, int &error)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    const std::string directory = directoryOf(target);
    error = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "/.kelvo-%08x.tmp", static_cast<unsigned>(random()));
        temporaryPath = directory + name;
        const int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        error = errno;
        if (fd >= 0 || error != EEXIST)
            return Descriptor(fd);
    }
    return Descriptor();
}

// Write where an open would have written: through symbolic links, not over
// them, also to a target that does not exist yet (realpath refuses those).
// Links in the folders above are the kernel's affair; only the last name is
// followed here. False for a loop, which an open refuses too.
bool followFinalLinks(std::string &path)
{
    constexpr int kMostLinkHops = 40;   // the kernel follows 40 and refuses the 41st
    for (int hop = 0;; ++hop) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        if (hop == kMostLinkHops)
            return false;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
        if (length <= 0 || size_t(length) >= target.size())
            return false;
        target.resize(size_t(length));
        path = target[0] == '/' ? target : directoryOf(path) + "/" + target;
    }
}

bool writeAll(int fd, const unsigned char *buffer, uint32_t count)
{
    uint32_t written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, buffer + written, count - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<uint32_t>(n);
    }
    return true;
}

// The old file's owner and group first: a change of owner clears the
// set-user-ID bit. The kernel drops a set-group-ID bit silently for a group
// we are not in, so the bits are read back.
bool takeOwnerAndMode(int fd, const struct stat &old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    if (::fchmod(fd, old.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0)
        return false;
    return (now.st_mode & 07777) == (old.st_mode & 07777);
}

enum class Replacement { Done, Failed, NotPossible };

// The bytes into a temporary file that then takes the target's place. old is
// the file being replaced, or null for a new one.
Replacement replaceByRename(const std::string &target, const struct stat *old, const unsigned char *buffer,
                            uint32_t count)
{
    std::string temporaryPath;
    int error = 0;
    // Private until it carries the old file's mode, so that no one opens the
    // new bytes under laxer bits meanwhile.
    Descriptor temporary = createTemporaryBeside(target, old ? 0600 : 0666, temporaryPath, error);
    if (!temporary.valid())
        return error == EACCES || error == EPERM || error == EROFS ? Replacement::NotPossible : Replacement::Failed;
    if (old && !takeOwnerAndMode(temporary.get(), *old)) {
        temporary.reset();
        ::unlink(temporaryPath.c_str());
        return Replacement::NotPossible;
    }
    // fsync before rename, or a crash could leave the target empty on ext4.
    bool stored = writeAll(temporary.get(), buffer, count) && ::fsync(temporary.get()) == 0;
    stored = temporary.reset() && stored;
    if (!stored || ::rename(temporaryPath.c_str(), target.c_str()) != 0) {
        ::unlink(temporaryPath.c_str());
        return Replacement::Failed;
    }
    return Replacement::Done;
}

} // namespace

uint32_t readFileAt(const char16_t *path, unsigned char *buffer, int32_t count, int32_t offset)
{
    std::string name;
    if (!buffer || count <= 0 || !utf16PathToUtf8(path, name))
        return 0;
    // O_NONBLOCK so that a FIFO cannot hang the open; only regular files are read.
    Descriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    if (::lseek(file.get(), offset, SEEK_SET) < 0)
        return 0;
    // One transfer as the caller sees it: read() may stop early on a signal
    // or at a damaged spot, so keep going until the count or the end of the
    // file. A failed read is no end: part of a file is not the file.
    uint32_t got = 0;
    const uint32_t wanted = static_cast<uint32_t>(count);
    while (got < wanted) {
        const ssize_t n = ::read(file.get(), buffer + got, wanted - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    return got;
}

uint32_t writeWholeFile(const char16_t *path, const unsigned char *buffer, int32_t count)
{
    std::string target;
    if (!buffer || count <= 0 || !utf16PathToUtf8(path, target))
        return 0;

    if (!followFinalLinks(target))
        return 0;

    const uint32_t wanted = static_cast<uint32_t>(count);
    struct stat existing;
    if (::stat(target.c_str(), &existing) != 0)
        return replaceByRename(target, nullptr, buffer, wanted) == Replacement::Done ? wanted : 0;
    // rename() would put a plain file in place of a device or a directory.
    if (!S_ISREG(existing.st_mode))
        return 0;

    // Held until the new bytes are in. O_NONBLOCK: a FIFO put in the file's
    // place since the stat() would block the open until a reader came.
    Descriptor guard(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!guard.valid() || ::fstat(guard.get(), &opened) != 0 || !S_ISREG(opened.st_mode)
        || opened.st_dev != existing.st_dev || opened.st_ino != existing.st_ino
        || ::flock(guard.get(), LOCK_EX | LOCK_NB) != 0)
        return 0;

    if (opened.st_nlink == 1) {
        const Replacement replaced = replaceByRename(target, &opened, buffer, wanted);
        if (replaced != Replacement::NotPossible)
            return replaced == Replacement::Done ? wanted : 0;
    }
    bool stored = ::ftruncate(guard.get(), 0) == 0 && writeAll(guard.get(), buffer, wanted)
                  && ::fsync(guard.get()) == 0;
    stored = guard.reset() && stored;
    return stored ? wanted : 0;
}

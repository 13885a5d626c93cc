/*
 * Presents a SimDevice to the computer as a small FUSE file system, mounted in-process and served
 * on a thread of its own. The root lists K-DRIVER.DMP, whose size and content come live from the
 * device; CMD.CMD, which the computer creates and writes; and an optional label file and damaged
 * file taken from the options. Writes to CMD.CMD are gathered in a buffer, and each sector whose
 * bytes have all been written is handed to the device as a command. The device's faults decide
 * which opens, writes, reads and fsyncs fail. The constructor mounts and starts the loop; the
 * destructor wakes the loop through an eventfd, joins it, and only then unmounts.
 */
#include "tests/sim/sim_drive.h"

#include "tests/sim/sim_device.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr fuse_ino_t kRootIno = FUSE_ROOT_ID;
// These are fixed inode numbers that every handler dispatches on. fillAttr and read treat any
// inode not matched earlier as CMD.CMD.
constexpr fuse_ino_t kDataIno = 2;
constexpr fuse_ino_t kCommandIno = 3;
constexpr fuse_ino_t kLabelIno = 4;
constexpr fuse_ino_t kDamagedIno = 5;
const char *const kDataName = "K-DRIVER.DMP";
const char *const kCommandName = "CMD.CMD";
const char *const kLabelName = ".windows-label";
// Mounts are recognised by this type together with a source name made of the prefix and the
// owner's pid. sweepStaleMounts depends on both.
const char *const kFsType = "fuse.dumper-sim";
const QByteArray kFsNamePrefix = "dumper-sim-";

// Attributes and names are looked up again on every access; only the data of
// K-DRIVER.DMP may stay cached.
constexpr double kNoCacheTimeout = 0.0;

// What a write to CMD.CMD that meets this fault fails with; 0 when it seems to succeed.
int writeError(SimDevice::DriveFault fault)
{
    switch (fault) {
    case SimDevice::DriveFault::NoSpace:
        return ENOSPC;
    case SimDevice::DriveFault::ReadOnly:
        return EROFS;
    case SimDevice::DriveFault::WriteError:
        return EIO;
    // SyncError is left to the write handler, which acknowledges the write without passing it on.
    // ReplyReadError concerns reads only.
    case SimDevice::DriveFault::None:
    case SimDevice::DriveFault::SyncError:
    case SimDevice::DriveFault::ReplyReadError:
        break;
    }
    return 0;
}

// One field of a mountinfo line; blanks and the like come octal-escaped.
QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        // A backslash followed by three characters is tried as an octal byte, so "\040" becomes a
        // blank. When the three characters are not octal digits, the backslash is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

// One parsed line of /proc/self/mountinfo. The raw line is kept so mountInfoLine can return it
// whole.
struct MountEntry {
    QByteArray line;
    QByteArray device;      // "MAJ:MIN"
    QByteArray mountPoint;  // unescaped
    QByteArray fsType;
    QByteArray source;
};

QList<MountEntry> readMountInfo()
{
    QList<MountEntry> entries;
    QFile file("/proc/self/mountinfo");
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QList<QByteArray> fields = raw.split(' ');
        // The optional fields vary in number, so the file system type and the source are found
        // after the lone "-" rather than at fixed places. The leading fields are fixed: the device
        // is at index 2 and the mount point at index 4. The empty piece after the final newline
        // fails the size check.
        const int separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;
        entries.append({raw, fields[2], unescapeMountField(fields[4]), fields[separator + 1],
                        fields[separator + 2]});
    }
    return entries;
}

// A zombie still answers kill(pid, 0), and its FUSE connection is gone already.
bool processAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The stat line reads "pid (comm) S ...", and the state letter sits two characters past the
    // last ')'. A line cut short gives '?', which counts as alive.
    const int end = line.lastIndexOf(')');   // the command name may hold blanks
    const char state = end >= 0 && end + 2 < line.size() ? line[end + 2] : '?';
    return state != 'Z' && state != 'X';
}

// A test that crashed leaves its mount behind, dead. The owner's pid is in the
// source name; no stat() of the mount, which could hang on a live peer.
void sweepStaleMounts()
{
    for (const MountEntry &entry : readMountInfo()) {
        if (entry.fsType != kFsType || !entry.source.startsWith(kFsNamePrefix))
            continue;
        // The pid is whatever follows the prefix: a source of "dumper-sim-4242" gives 4242. toLong
        // yields 0 for junk. Such entries, and this process's own mounts, are never detached.
        const pid_t owner = pid_t(entry.source.mid(kFsNamePrefix.size()).toLong());
        if (owner > 0 && owner != getpid() && !processAlive(owner))
            ::umount2(entry.mountPoint.constData(), MNT_DETACH);
    }
}

} // namespace

// State shared by the owner's thread and the FUSE thread. The device and options are read from
// both, command and pendingSectors only from the FUSE thread, and traffic only under trafficLock.
struct SimDriveMount::Impl {
    SimDevice &device;
    const SimDriveOptions options;
    QString mountPoint;
    QString error;
    fuse_session *session = nullptr;
    bool mounted = false;
    int wakeFd = -1;
    std::thread loop;
    time_t mountTime = 0;

    // CMD.CMD; touched only on the FUSE thread.
    bool commandExists = false;
    QByteArray command;
    // For each sector index, records which of its bytes have been written since that sector last
    // completed. An entry is dropped once it is full or once a resize cuts the sector off.
    std::map<int, std::vector<bool>> pendingSectors;   // bytes written since last carried out

    // commandTraffic() reads the log from the test's thread while handlers append to it.
    mutable std::mutex trafficLock;
    QList<QByteArray> traffic;

    Impl(SimDevice &d, const SimDriveOptions &o) : device(d), options(o) {}

    void run();
    void fillAttr(fuse_ino_t ino, struct stat *attr) const;
    bool lookupName(const char *name, fuse_ino_t *ino) const;
    void resizeCommand(int64_t size);
    void writeCommand(const char *data, size_t size, off_t offset);
    void logTraffic(const QByteArray &line);

    static Impl *of(fuse_req_t req) { return static_cast<Impl *>(fuse_req_userdata(req)); }
    static void replyEntry(fuse_req_t req, Impl *self, fuse_ino_t ino, fuse_file_info *created);
    static const fuse_lowlevel_ops &operations();
};

// Builds attributes anew from current state on every call, so sizes follow the device and the
// options at once. All three times read mountTime.
void SimDriveMount::Impl::fillAttr(fuse_ino_t ino, struct stat *attr) const
{
    std::memset(attr, 0, sizeof *attr);
    attr->st_ino = ino;
    attr->st_uid = getuid();
    attr->st_gid = getgid();
    attr->st_atime = attr->st_mtime = attr->st_ctime = mountTime;
    if (ino == kRootIno) {
        attr->st_mode = S_IFDIR | 0755;
        attr->st_nlink = 2;
    } else if (ino == kDataIno) {
        attr->st_mode = S_IFREG | 0444;
        attr->st_nlink = 1;
        // This is empty while the device reports the file as missing, so the size drops to 0 then.
        attr->st_size = device.driveFile().size();
    } else if (ino == kLabelIno) {
        attr->st_mode = S_IFREG | 0444;
        attr->st_nlink = 1;
        attr->st_size = options.windowsLabel.size();
    } else if (ino == kDamagedIno) {
        attr->st_mode = S_IFREG | 0444;
        attr->st_nlink = 1;
        attr->st_size = options.damagedFileBytes.size();
    } else {
        attr->st_mode = S_IFREG | 0644;
        attr->st_nlink = 1;
        attr->st_size = command.size();
    }
}

bool SimDriveMount::Impl::lookupName(const char *name, fuse_ino_t *ino) const
{
    // K-DRIVER.DMP vanishes from lookups as soon as the device marks it missing. CMD.CMD exists
    // only between create and unlink.
    if (std::strcmp(name, kDataName) == 0 && !device.driveFileMissing()) {
        *ino = kDataIno;
        return true;
    }
    if (std::strcmp(name, kCommandName) == 0 && commandExists) {
        *ino = kCommandIno;
        return true;
    }
    if (std::strcmp(name, kLabelName) == 0 && !options.windowsLabel.isEmpty()) {
        *ino = kLabelIno;
        return true;
    }
    if (!options.damagedFileName.isEmpty() && options.damagedFileName == name) {
        *ino = kDamagedIno;
        return true;
    }
    return false;
}

void SimDriveMount::Impl::resizeCommand(int64_t size)
{
    // Clamps the size to 0..16 MiB. Growth is zero-filled, so gaps left by writes past the end
    // read back as zeros.
    const int newSize = int(qBound<int64_t>(0, size, 1 << 24));
    const int oldSize = command.size();
    command.resize(newSize);
    if (newSize > oldSize)
        std::memset(command.data() + oldSize, 0, size_t(newSize - oldSize));
    // Forgets partial bookkeeping for sectors that start at or beyond the new end. Shrinking to
    // 1000 bytes keeps sector 1 (it starts at 512) and drops sector 2 (it starts at 1024).
    for (auto it = pendingSectors.begin(); it != pendingSectors.end();) {
        if (int64_t(it->first) * SimDevice::kSectorSize >= newSize)
            it = pendingSectors.erase(it);
        else
            ++it;
    }
}

void SimDriveMount::Impl::logTraffic(const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(trafficLock);
    traffic.append(line);
}

void SimDriveMount::Impl::writeCommand(const char *data, size_t size, off_t offset)
{
    // The device records every write call, even an empty one, before anything else is done with
    // it.
    device.recordCommandWrite(QByteArray(data, int(size)));
    logTraffic("write " + QByteArray::number(qulonglong(size)));
    if (size == 0)
        return;
    const int64_t end = int64_t(offset) + int64_t(size);
    if (end > command.size())
        resizeCommand(end);
    std::memcpy(command.data() + offset, data, size);

    // A sector is a command the moment its last byte arrives, as on the device,
    // which sees each sector written to the file's blocks.
    constexpr int kSector = SimDevice::kSectorSize;
    QList<QByteArray> completed;
    // Marks the bytes of each sector this write touches. For example, 100 bytes at offset 480 mark
    // bytes 480..511 of sector 0 and bytes 0..67 of sector 1.
    for (int64_t s = offset / kSector; s <= (end - 1) / kSector; ++s) {
        auto &written = pendingSectors[int(s)];
        if (written.empty())
            written.assign(kSector, false);
        const int64_t from = qMax<int64_t>(offset, s * kSector);
        const int64_t to = qMin<int64_t>(end, (s + 1) * kSector);
        for (int64_t i = from; i < to; ++i)
            written[size_t(i - s * kSector)] = true;
        // A sector goes to the device only once each of its bytes has been written at least once,
        // over any number of writes in any order. Its content is taken from the buffer, so later
        // bytes override earlier ones, and dropping the entry makes the next write to that sector
        // start counting afresh.
        if (std::all_of(written.begin(), written.end(), [](bool b) { return b; })) {
            pendingSectors.erase(int(s));
            completed.append(command.mid(int(s * kSector), kSector));
        }
    }
    // Only the sectors completed by this one write are reordered. Sectors from earlier writes have
    // already been passed on.
    if (device.takesSectorsLastFirst())
        std::reverse(completed.begin(), completed.end());
    // The device's verdict on the sector is not returned, so the write call still succeeds when a
    // sector is rejected.
    for (const QByteArray &sector : completed) {
        logTraffic("sector " + sector.toHex());
        device.commandSector(sector);
    }
}

// Zero timeouts make the kernel ask again for every lookup and attribute, so files appear, vanish
// and resize as the device changes. With `created` set, it answers a create instead of a lookup.
void SimDriveMount::Impl::replyEntry(fuse_req_t req, Impl *self, fuse_ino_t ino, fuse_file_info *created)
{
    fuse_entry_param entry;
    std::memset(&entry, 0, sizeof entry);
    entry.ino = ino;
    entry.attr_timeout = kNoCacheTimeout;
    entry.entry_timeout = kNoCacheTimeout;
    self->fillAttr(ino, &entry.attr);
    if (created)
        fuse_reply_create(req, &entry, created);
    else
        fuse_reply_entry(req, &entry);
}

const fuse_lowlevel_ops &SimDriveMount::Impl::operations()
{
    // Built once per process. The lambdas capture nothing, so they convert to the plain function
    // pointers FUSE expects, and they reach the Impl through the session's userdata.
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o;
        std::memset(&o, 0, sizeof o);

        o.init = [](void *, fuse_conn_info *conn) {
            // Attribute replies must never drop the cached K-DRIVER.DMP pages.
            conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
        };
        o.lookup = [](fuse_req_t req, fuse_ino_t parent, const char *name) {
            Impl *self = of(req);
            fuse_ino_t ino = 0;
            // Only the root directory has entries, so a lookup under any other parent fails with
            // ENOENT.
            if (parent != kRootIno || !self->lookupName(name, &ino))
                fuse_reply_err(req, ENOENT);
            else
                replyEntry(req, self, ino, nullptr);
        };
        o.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
            struct stat attr;
            of(req)->fillAttr(ino, &attr);
            fuse_reply_attr(req, &attr, kNoCacheTimeout);
        };
        o.setattr = [](fuse_req_t req, fuse_ino_t ino, struct stat *attr, int toSet, fuse_file_info *) {
            Impl *self = of(req);
            // Only CMD.CMD may be truncated or extended. Other attribute changes are ignored, and
            // the current attributes are returned as if they had been applied.
            if (toSet & FUSE_SET_ATTR_SIZE) {
                if (ino != kCommandIno) {
                    fuse_reply_err(req, EACCES);
                    return;
                }
                self->resizeCommand(attr->st_size);
            }
            struct stat now;
            self->fillAttr(ino, &now);
            fuse_reply_attr(req, &now, kNoCacheTimeout);
        };
        o.readdir = [](fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
            Impl *self = of(req);
            if (ino != kRootIno) {
                fuse_reply_err(req, ENOTDIR);
                return;
            }
            // The listing is rebuilt from current state on each call. Each entry's offset is its
            // index plus one, so a continued readdir resumes right after the last entry returned.
            std::vector<std::pair<const char *, fuse_ino_t>> names{{".", kRootIno}, {"..", kRootIno}};
            if (!self->device.driveFileMissing())
                names.push_back({kDataName, kDataIno});
            if (self->commandExists)
                names.push_back({kCommandName, kCommandIno});
            if (!self->options.windowsLabel.isEmpty())
                names.push_back({kLabelName, kLabelIno});
            if (!self->options.damagedFileName.isEmpty())
                names.push_back({self->options.damagedFileName.constData(), kDamagedIno});
            std::vector<char> buffer(size);
            size_t used = 0;
            for (size_t i = size_t(offset); i < names.size(); ++i) {
                struct stat attr;
                std::memset(&attr, 0, sizeof attr);
                attr.st_ino = names[i].second;
                attr.st_mode = names[i].second == kRootIno ? S_IFDIR : S_IFREG;
                const size_t need = fuse_add_direntry(req, buffer.data() + used, size - used,
                                                      names[i].first, &attr, off_t(i + 1));
                // fuse_add_direntry reports the size it needs without adding the entry when that
                // does not fit. Listing stops there, and the rest comes with the next call.
                if (need > size - used)
                    break;
                used += need;
            }
            fuse_reply_buf(req, buffer.data(), used);
        };
        o.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
            Impl *self = of(req);
            if (ino == kRootIno) {
                fuse_reply_err(req, EISDIR);
            } else if (ino == kLabelIno || ino == kDamagedIno) {
                if ((fi->flags & O_ACCMODE) != O_RDONLY) {
                    fuse_reply_err(req, EACCES);
                    return;
                }
                // Every read reaches us as asked, without the page cache's read-ahead.
                if (ino == kDamagedIno)
                    fi->direct_io = 1;
                fuse_reply_open(req, fi);
            } else if (ino == kDataIno) {
                if ((fi->flags & O_ACCMODE) != O_RDONLY) {
                    fuse_reply_err(req, EACCES);
                    return;
                }
                if (self->device.driveFileUnopenable()) {
                    fuse_reply_err(req, EIO);
                    return;
                }
                // With the page cache, pages survive across opens and reads may be served by the
                // kernel. With direct_io, every read reaches the read handler and is recorded by
                // the device.
                if (self->options.pageCache)
                    fi->keep_cache = 1;
                else
                    fi->direct_io = 1;
                fuse_reply_open(req, fi);
            } else {
                // Opening CMD.CMD for writing fails only under ReadOnly. O_TRUNC empties the
                // buffer and drops every pending sector.
                if ((fi->flags & O_ACCMODE) != O_RDONLY && self->device.driveFault() == SimDevice::DriveFault::ReadOnly) {
                    fuse_reply_err(req, EROFS);
                    return;
                }
                if (fi->flags & O_TRUNC)
                    self->resizeCommand(0);
                fuse_reply_open(req, fi);
            }
        };
        o.create = [](fuse_req_t req, fuse_ino_t parent, const char *name, mode_t, fuse_file_info *fi) {
            Impl *self = of(req);
            // Only CMD.CMD can be created. Creating it again while it exists empties it, the same
            // as a truncating open.
            if (parent != kRootIno || std::strcmp(name, kCommandName) != 0) {
                fuse_reply_err(req, EACCES);   // the device takes nothing but commands
                return;
            }
            if (self->device.driveFault() == SimDevice::DriveFault::ReadOnly) {
                fuse_reply_err(req, EROFS);
                return;
            }
            self->commandExists = true;
            self->resizeCommand(0);
            replyEntry(req, self, kCommandIno, fi);
        };
        o.unlink = [](fuse_req_t req, fuse_ino_t parent, const char *name) {
            Impl *self = of(req);
            // Removing CMD.CMD also empties its buffer, so a later create starts from zero bytes.
            if (parent != kRootIno || std::strcmp(name, kCommandName) != 0 || !self->commandExists) {
                fuse_reply_err(req, EACCES);
                return;
            }
            self->commandExists = false;
            self->resizeCommand(0);
            fuse_reply_err(req, 0);
        };
        o.read = [](fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
            Impl *self = of(req);
            QByteArray content;
            if (ino == kDataIno) {
                // This is checked before recording, so reads failing with ReplyReadError never
                // appear in the device's driveReads.
                if (self->device.driveFault() == SimDevice::DriveFault::ReplyReadError) {
                    fuse_reply_err(req, EIO);
                    return;
                }
                self->device.recordDriveRead(offset, int(size));
                content = self->device.driveFile();
            } else if (ino == kLabelIno) {
                content = self->options.windowsLabel;
            } else if (ino == kDamagedIno) {
                // Reads at or past damagedFrom fail with EIO. Reads before it return at most the
                // bytes ahead of damagedFrom, so with damagedFrom 100, a 4096-byte read at offset
                // 0 returns 100 bytes.
                if (offset >= self->options.damagedFrom) {
                    fuse_reply_err(req, EIO);
                    return;
                }
                content = self->options.damagedFileBytes.left(self->options.damagedFrom);
            } else {
                content = self->command;
            }
            // The offset is clamped to the content size, so a read past the end gets an empty
            // reply, which means end of file.
            const QByteArray part = content.mid(int(qMin<off_t>(offset, content.size())), int(size));
            fuse_reply_buf(req, part.constData(), size_t(part.size()));
        };
        o.write = [](fuse_req_t req, fuse_ino_t ino, const char *data, size_t size, off_t offset,
                     fuse_file_info *) {
            Impl *self = of(req);
            if (ino != kCommandIno) {
                fuse_reply_err(req, EACCES);
                return;
            }
            // The device sees the whole write before it is taken. The device may switch its fault
            // on here, from the first command for the chosen block, and this write is included.
            const SimDevice::DriveFault fault = self->device.commandWriteFault(QByteArray(data, int(size)));
            const int error = writeError(fault);
            if (error != 0) {
                self->logTraffic("refused " + QByteArray::number(qulonglong(size)));
                fuse_reply_err(req, error);
                return;
            }
            // The cache seems to take it; the device never sees it.
            if (fault == SimDevice::DriveFault::SyncError) {
                self->logTraffic("lost " + QByteArray::number(qulonglong(size)));
                fuse_reply_write(req, size);
                return;
            }
            // Only writes the device lets through reach the buffer and can complete sectors.
            self->writeCommand(data, size, offset);
            fuse_reply_write(req, size);
        };
        // Flush and release keep no state, so they always succeed.
        o.flush = [](fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, 0); };
        o.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, 0); };
        o.fsync = [](fuse_req_t req, fuse_ino_t ino, int, fuse_file_info *) {
            if (ino == kCommandIno)
                of(req)->logTraffic("sync");
            // Under SyncError, fsync fails with EIO for every inode, but only a sync of CMD.CMD is
            // logged.
            fuse_reply_err(req, of(req)->device.driveFault() == SimDevice::DriveFault::SyncError ? EIO : 0);
        };
        return o;
    }();
    return ops;
}

void SimDriveMount::Impl::run()
{
    // libfuse allocates buffer.mem on the first receive and reuses it across requests. It is freed
    // once the loop ends.
    fuse_buf buffer;
    std::memset(&buffer, 0, sizeof buffer);
    const int fd = fuse_session_fd(session);
    while (!fuse_session_exited(session)) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A wake event from the destructor ends the loop before any further request is read.
        if (fds[1].revents)
            break;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
        const int result = fuse_session_receive_buf(session, &buffer);
        // The fd is non-blocking, so a receive that finds nothing returns -EAGAIN, and the loop
        // goes back to poll().
        if (result == -EINTR || result == -EAGAIN)
            continue;
        if (result <= 0)
            break;
        fuse_session_process_buf(session, &buffer);
    }
    std::free(buffer.mem);
}

SimDriveMount::SimDriveMount(SimDevice &device, const QString &mountPoint, const SimDriveOptions &options)
    : impl_(std::make_unique<Impl>(device, options))
{
    Impl &d = *impl_;
    // canonicalFilePath is empty for a path that does not exist. Every failure below leaves a
    // reason in error and isMounted() false.
    d.mountPoint = QFileInfo(mountPoint).canonicalFilePath();
    d.mountTime = ::time(nullptr);
    if (d.mountPoint.isEmpty()) {
        d.error = QStringLiteral("mount point %1 does not exist").arg(mountPoint);
        return;
    }
    // Detaches this file system's dead mounts left by crashed runs before adding a new mount.
    sweepStaleMounts();

    // The pid in fsname is what lets a later run tell whether this mount's owner is still alive.
    const QByteArray mountOptions = "fsname=" + kFsNamePrefix + QByteArray::number(getpid()) + ",subtype=dumper-sim";
    const char *argv[] = {"dumper-sim", "-o", mountOptions.constData()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    d.session = fuse_session_new(&args, &Impl::operations(), sizeof(fuse_lowlevel_ops), &d);
    fuse_opt_free_args(&args);
    if (!d.session) {
        d.error = QStringLiteral("fuse_session_new failed");
        return;
    }
    const QByteArray path = QFile::encodeName(d.mountPoint);
    if (fuse_session_mount(d.session, path.constData()) != 0) {
        d.error = QStringLiteral("cannot mount FUSE on %1").arg(d.mountPoint);
        return;
    }
    d.mounted = true;
    // Non-blocking, so that the loop only ever waits in poll(), where the wake
    // event can reach it.
    const int fd = fuse_session_fd(d.session);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    d.wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (d.wakeFd < 0) {
        d.error = QStringLiteral("eventfd failed");
        return;
    }
    // The thread uses d by reference. The Impl stays alive in impl_ until the destructor has
    // joined the thread.
    d.loop = std::thread([&d] { d.run(); });
}

SimDriveMount::~SimDriveMount()
{
    Impl &d = *impl_;
    // The loop is woken and joined before the session is unmounted and destroyed, so no handler
    // can still be running on a session that is gone.
    if (d.loop.joinable()) {
        const uint64_t one = 1;
        if (::write(d.wakeFd, &one, sizeof one) != sizeof one) {
            // eventfd writes of 8 bytes do not fail short; nothing else to do.
        }
        d.loop.join();
    }
    // Closes the session fd first (which aborts the connection, so nothing can
    // block on the mount any more), then unmounts lazily as root.
    if (d.mounted)
        fuse_session_unmount(d.session);
    if (d.session)
        fuse_session_destroy(d.session);
    if (d.wakeFd >= 0)
        ::close(d.wakeFd);
}

// The loop thread must have started too, so an eventfd failure counts as not mounted even though
// the mount itself succeeded.
bool SimDriveMount::isMounted() const { return impl_->mounted && impl_->loop.joinable(); }
QString SimDriveMount::errorString() const { return impl_->error; }
QString SimDriveMount::mountPoint() const { return impl_->mountPoint; }

QList<QByteArray> SimDriveMount::commandTraffic() const
{
    std::lock_guard<std::mutex> lock(impl_->trafficLock);
    return impl_->traffic;
}

QByteArray SimDriveMount::mountInfoLine() const
{
    // Matched by the canonical mount point and the file system type. Returns empty when the mount
    // is not listed.
    const QByteArray path = QFile::encodeName(impl_->mountPoint);
    for (const MountEntry &entry : readMountInfo()) {
        if (entry.mountPoint == path && entry.fsType == kFsType)
            return entry.line;
    }
    return {};
}

dev_t SimDriveMount::deviceNumber() const
{
    // Field 2 of the line is "MAJ:MIN": "0:52" gives makedev(0, 52). Returns 0 when the mount is
    // not listed or the field is malformed.
    const QByteArray line = mountInfoLine();
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 3)
        return 0;
    const QList<QByteArray> numbers = fields[2].split(':');
    if (numbers.size() != 2)
        return 0;
    return makedev(numbers[0].toUInt(), numbers[1].toUInt());
}

bool SimDriveMount::available(QString *why)
{
    // Probed once per process and cached, failure included. The probe mounts a default SimDevice
    // on a temporary folder and reads 16 bytes of K-DRIVER.DMP through the mount.
    static const QString reason = [] {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return QStringLiteral("/dev/fuse is missing or not accessible");
        QTemporaryDir dir;
        if (!dir.isValid())
            return QStringLiteral("no temporary folder for a test mount");
        SimDevice device;
        SimDriveMount mount(device, dir.path());
        if (!mount.isMounted())
            return QStringLiteral("FUSE mount failed: ") + mount.errorString();
        QFile file(dir.path() + "/" + kDataName);
        if (!file.open(QIODevice::ReadOnly) || file.read(16).size() != 16)
            return QStringLiteral("FUSE mount does not answer reads");
        return QString();
    }();
    if (why)
        *why = reason;
    return reason.isEmpty();
}

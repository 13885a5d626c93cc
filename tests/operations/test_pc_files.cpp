// The PC file functions on real temporary files, and the CRC-32.

#include "operations/crc32.h"
#include "operations/platform/pc_files.h"
#include "tests/support/damaged_file.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The NUL-terminated UTF-16 form that the functions take.
std::u16string pathUnits(const QString &path)
{
    return path.toStdU16String();
}

uint32_t write(const QString &path, const QByteArray &bytes)
{
    // The byte count is cast to int32_t. The result is the number of bytes written, which the
    // tests expect to be 0 whenever the write is refused.
    return writeWholeFile(pathUnits(path).c_str(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                          int32_t(bytes.size()));
}

constexpr uid_t kNobody = 65534;

// Root passes every permission check, so as root the write runs on a thread
// of its own whose file-system user is nobody: setfsuid() is per thread and
// drops the file-system capabilities with it.
uint32_t writeAsOrdinaryUser(const QString &path, const QByteArray &bytes)
{
    if (::geteuid() != 0)
        return write(path, bytes);
    uint32_t written = 0;
    // The lambda captures by reference and is joined before returning, so written is read only
    // after the thread has stored it. The calling thread keeps its own credentials throughout.
    std::thread([&] {
        ::setfsgid(kNobody);
        ::setfsuid(kNobody);
        written = write(path, bytes);
    }).join();
    return written;
}

QByteArray nativeName(const QString &path)
{
    // QFile::encodeName gives the local 8-bit form that the POSIX calls take.
    return QFile::encodeName(path);
}

struct stat statOf(const QString &path)
{
    struct stat info {};
    // The struct starts zeroed, and on failure the inode is set to 0, so a missing file compares
    // as inode 0.
    if (::stat(nativeName(path).constData(), &info) != 0)
        info.st_ino = 0;
    return info;
}

} // namespace

// Drives readFileAt, writeWholeFile and calcCrc32 on real files in temporary folders. It checks
// the returned counts, then the file contents, inodes, modes and owners left afterwards.
class PcFilesTest : public QObject {
    Q_OBJECT

private:
    // Shared by the test functions that use it; each picks its own file name so rows do not
    // collide.
    QTemporaryDir dir;

    QStringList leftovers() const
    {
        // Hidden .kelvo-* files in the shared folder. The write tests here require this list to be
        // empty afterwards, whether the write succeeded or failed.
        return QDir(dir.path()).entryList(QStringList{".kelvo-*"}, QDir::Hidden | QDir::Files);
    }

private slots:
    void crc32_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("crc");
        // An empty input gives 0, and "123456789" gives the standard CRC-32 check value.
        QTest::newRow("no bytes") << QByteArray() << 0u;
        QTest::newRow("check value") << QByteArray("123456789") << 0xCBF43926u;
        QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0xD202EF8Du;
    }

    void crc32()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, crc);
        // The length is passed as uint32_t alongside the raw bytes.
        QCOMPARE(calcCrc32(reinterpret_cast<const unsigned char *>(data.constData()), uint32_t(data.size())), crc);
    }

    void readAt_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("read");

        // readFileAt returns how many bytes it placed: the smaller of count and what the file
        // holds from offset. E.g. offset 6 with count 4 on ten bytes gives "6789".
        QTest::newRow("whole file") << QByteArray("0123456789") << 10 << 0 << QByteArray("0123456789");
        QTest::newRow("shorter than asked") << QByteArray("0123") << 10 << 0 << QByteArray("0123");
        QTest::newRow("longer than asked") << QByteArray("0123456789") << 4 << 0 << QByteArray("0123");
        QTest::newRow("from an offset") << QByteArray("0123456789") << 4 << 6 << QByteArray("6789");
        QTest::newRow("empty file") << QByteArray() << 4 << 0 << QByteArray();
        QTest::newRow("count 0") << QByteArray("0123") << 0 << 0 << QByteArray();
    }

    void readAt()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        QFETCH(int, offset);
        QFETCH(QByteArray, read);
        const QString path = dir.filePath("read.bin");
        QVERIFY(writeFile(path, file));
        // The 16-byte buffer is filled with 'x' so the last comparison shows nothing was written
        // beyond the count returned; e.g. the four-byte file leaves bytes 4 to 15 as 'x'.
        QByteArray buffer(16, 'x');
        const uint32_t got = readFileAt(pathUnits(path).c_str(), reinterpret_cast<unsigned char *>(buffer.data()),
                                        count, offset);
        QCOMPARE(got, uint32_t(read.size()));
        QCOMPARE(buffer.left(read.size()), read);
        QCOMPARE(buffer.mid(read.size()), QByteArray(16 - read.size(), 'x'));
    }

    void readRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "missing.bin";
        QTest::newRow("a directory") << "folder";
        // A FIFO with no writer would block an ordinary open for reading, so this row passes only
        // if readFileAt returns 0 at once.
        QTest::newRow("a FIFO does not hang") << "fifo";
    }

    void readRefused()
    {
        QFETCH(QString, name);
        const QString path = dir.filePath(name);
        if (name == "folder")
            QVERIFY(QDir(dir.path()).mkpath(name));
        if (name == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        unsigned char buffer[8] = {};
        QCOMPARE(readFileAt(pathUnits(path).c_str(), buffer, 8, 0), 0u);
    }

    // A read that fails is no end of the file: nothing of it counts. What
    // lies wholly before the bad spot reads as usual.
    void readFailsPartWay_data()
    {
        QTest::addColumn<int>("failsFrom");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("read");
        // Each file is 16384 bytes of 'r'. A range that reaches the bad spot yields 0, not the
        // bytes before it: failing from 4096 with count 16384 gives 0.
        QTest::newRow("fails in the middle") << 4096 << 16384 << 0 << 0;
        QTest::newRow("fails at the first byte") << 0 << 16384 << 0 << 0;
        // Offset 8192 with count 8192 covers bytes 8192 to 16383, which include the failure at
        // 12288, so nothing counts.
        QTest::newRow("fails past the offset") << 12288 << 8192 << 8192 << 0;
        // The count of 4096 ends exactly where the failure starts, so the read never touches it.
        QTest::newRow("ends before the bad spot") << 4096 << 4096 << 0 << 4096;
    }

    void readFailsPartWay()
    {
        QFETCH(int, failsFrom);
        QFETCH(int, count);
        QFETCH(int, offset);
        QFETCH(int, read);
        const QByteArray bytes = QByteArray(16384, 'r');
        DamagedFile damaged(bytes, failsFrom);
        REQUIRE_DAMAGED_FILE(damaged);
        QByteArray buffer(count, 'x');
        QCOMPARE(readFileAt(pathUnits(damaged.path()).c_str(), reinterpret_cast<unsigned char *>(buffer.data()),
                            count, offset),
                 uint32_t(read));
        // Bytes are compared only when some were read; on 0 the test sets no rule for the buffer.
        if (read > 0)
            QCOMPARE(buffer.left(read), bytes.mid(offset, read));
    }

    void readNullBufferTouchesNothing()
    {
        const QString path = dir.filePath("fifo-null");
        // A FIFO would block an open: returning at once shows none was made.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // A null buffer with count 8 must return 0.
        QCOMPARE(readFileAt(pathUnits(path).c_str(), nullptr, 8, 0), 0u);
    }

    // Other programs may hold the file open for reading or writing.
    void readsFileHeldByOthers()
    {
        const QString path = dir.filePath("held.bin");
        QVERIFY(writeFile(path, "held bytes"));
        const QByteArray name = QFile::encodeName(path);
        const int reader = ::open(name.constData(), O_RDONLY);
        const int writer = ::open(name.constData(), O_WRONLY);
        QVERIFY(reader >= 0 && writer >= 0);
        // One descriptor holds a shared flock and another is open for writing; the read must still
        // return all 10 bytes.
        QCOMPARE(::flock(reader, LOCK_SH), 0);
        unsigned char buffer[10] = {};
        QCOMPARE(readFileAt(pathUnits(path).c_str(), buffer, 10, 0), 10u);
        ::close(reader);
        ::close(writer);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 10), QByteArray("held bytes"));
    }

    void nonAsciiName()
    {
        // The name holds multi-byte UTF-8 sequences, so the path must survive the trip to UTF-16
        // units and back to the native name. writeWholeFile creates it, Qt reads it, and
        // readFileAt reads it again.
        const QString path = dir.filePath(QString::fromUtf8("Zelda \xe2\x80\x93 \xf0\x9f\x8e\xae.nes"));
        QCOMPARE(write(path, "rom"), 3u);
        QCOMPARE(fileContent(path), QByteArray("rom"));
        unsigned char buffer[3] = {};
        QCOMPARE(readFileAt(pathUnits(path).c_str(), buffer, 3, 0), 3u);
    }

    void writeWhole_data()
    {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<uint>("written");
        QTest::addColumn<QByteArray>("after");

        // kMissingFile in old means no file is made before the write.
        QTest::newRow("new file") << kMissingFile << QByteArray("fresh") << 5u << QByteArray("fresh");
        // A longer old file must end exactly at the new bytes, with no tail of its old contents.
        QTest::newRow("longer old file replaced exactly")
            << QByteArray("a much longer old file") << QByteArray("short") << 5u << QByteArray("short");
        QTest::newRow("shorter old file") << QByteArray("ab") << QByteArray("abcdef") << 6u << QByteArray("abcdef");
        // A zero-byte write returns 0 and leaves the old contents alone rather than emptying the
        // file.
        QTest::newRow("0 bytes: nothing written, old file kept")
            << QByteArray("old") << QByteArray() << 0u << QByteArray("old");
        // Nor does it create a file, so fileContent must still give kMissingFile.
        QTest::newRow("0 bytes, no file: none created")
            << kMissingFile << QByteArray() << 0u << kMissingFile;
    }

    void writeWhole()
    {
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, bytes);
        QFETCH(uint, written);
        QFETCH(QByteArray, after);
        // The data tag names the file, so rows in the shared folder never start from another row's
        // file.
        const QString path = dir.filePath(QStringLiteral("write-%1.bin").arg(QTest::currentDataTag()));
        if (old != kMissingFile)
            QVERIFY(writeFile(path, old));
        QCOMPARE(write(path, bytes), written);
        QCOMPARE(fileContent(path), after);
        QCOMPARE(leftovers(), QStringList());
    }

    void writeKeepsPermissions_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0640") << 0640;
        QTest::newRow("0600, private") << 0600;
        QTest::newRow("0755, executable") << 0755;
        // Set-user-ID and other special bits must come through, which the 07777 mask below checks.
        QTest::newRow("04750, set-user-ID") << 04750;
        // A file created with the usual 0666 request loses the umask's bits, so this row keeps
        // 0666 only if the old mode is applied in full.
        QTest::newRow("0666, beyond the umask") << 0666;
    }

    void writeKeepsPermissions()
    {
        QFETCH(int, mode);
        // The mode in octal names the file, e.g. mode-640.bin.
        const QString path = dir.filePath(QStringLiteral("mode-%1.bin").arg(mode, 0, 8));
        QVERIFY(writeFile(path, "old"));
        QCOMPARE(::chmod(nativeName(path).constData(), mode_t(mode)), 0);
        const ino_t before = statOf(path).st_ino;
        QCOMPARE(write(path, "new"), 3u);
        QCOMPARE(fileContent(path), QByteArray("new"));
        QVERIFY(statOf(path).st_ino != before);   // replaced, not written over
        // 07777 keeps the permission bits plus the set-user-ID, set-group-ID and sticky bits,
        // dropping only the file type.
        QCOMPARE(statOf(path).st_mode & 07777, mode_t(mode));
    }

    // Root saving another user's file gives the new file to that user.
    void writeKeepsOwner()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        const QString path = dir.filePath("owned.bin");
        QVERIFY(writeFile(path, "old"));
        QCOMPARE(::chown(nativeName(path).constData(), kNobody, kNobody), 0);
        QCOMPARE(write(path, "new"), 3u);
        QCOMPARE(statOf(path).st_uid, kNobody);
        // kNobody is a uid_t, so the group comparison casts it.
        QCOMPARE(statOf(path).st_gid, gid_t(kNobody));
    }

    // Where no replacement can be made, the file itself takes the bytes; its
    // inode, mode and other names stay.
    void writeInPlace_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("folder takes no new file") << "read-only folder";
        QTest::newRow("other hard link") << "hard link";
        QTest::newRow("owner the new file cannot take") << "foreign owner";
    }

    void writeInPlace()
    {
        QFETCH(QString, obstacle);
        // Each row gets a folder of its own, since the chmods and chown below would otherwise
        // change the shared folder.
        QTemporaryDir here;
        const QString folder = here.filePath("folder");
        QVERIFY(QDir(here.path()).mkpath("folder"));
        const QString path = folder + "/save.bin";
        const QString other = here.filePath("other-name.bin");
        QVERIFY(writeFile(path, "a longer old save"));
        // 0666 lets nobody write the file itself even where it may not create files beside it.
        QCOMPARE(::chmod(nativeName(path).constData(), 0666), 0);
        const ino_t before = statOf(path).st_ino;
        // QTemporaryDir makes its folder accessible to its owner only, so without this nobody
        // could not reach save.bin at all.
        QCOMPARE(::chmod(nativeName(here.path()).constData(), 0755), 0);   // nobody may pass

        uint32_t written = 0;
        if (obstacle == "read-only folder") {
            // 0555 lets nobody open save.bin but not add a replacement beside it. The mode is put
            // back afterwards so the folder can be removed.
            QCOMPARE(::chmod(nativeName(folder).constData(), 0555), 0);
            written = writeAsOrdinaryUser(path, "new");
            QCOMPARE(::chmod(nativeName(folder).constData(), 0755), 0);
        } else if (obstacle == "hard link") {
            // This adds a second name for the same inode. Replacing save.bin would leave
            // other-name.bin with the old bytes, so the row requires both names to show "new" and
            // the link count to stay 2.
            QCOMPARE(::link(nativeName(path).constData(), nativeName(other).constData()), 0);
            written = write(path, "new");
            QCOMPARE(fileContent(other), QByteArray("new"));
            QCOMPARE(statOf(path).st_nlink, nlink_t(2));
        } else {
            // The folder is nobody's own; the file belongs to root.
            if (::geteuid() != 0)
                QSKIP("needs a file of another user");
            // nobody may then create files in the folder but cannot give a new file root's
            // ownership, so keeping the owner means writing the existing file.
            QCOMPARE(::chown(nativeName(folder).constData(), kNobody, kNobody), 0);
            written = writeAsOrdinaryUser(path, "new");
        }
        QCOMPARE(written, 3u);
        // "new" is shorter than the old save, so the file must also be cut to three bytes.
        QCOMPARE(fileContent(path), QByteArray("new"));
        QCOMPARE(statOf(path).st_ino, before);
        QCOMPARE(statOf(path).st_mode & 07777, mode_t(0666));
        // Only save.bin remains in the folder; no hidden file of a replacement is left.
        QCOMPARE(QDir(folder).entryList(QDir::Hidden | QDir::Files), QStringList{"save.bin"});
    }

    // A FIFO at the target, or put there while a save looks at it, is never
    // opened in a way that waits for a reader, and never written.
    void fifoTarget_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("FIFO without a reader") << "plain";
        QTest::newRow("FIFO with a reader") << "reader";
        QTest::newRow("link to a FIFO") << "link";
    }

    void fifoTarget()
    {
        QFETCH(QString, how);
        QTemporaryDir here;
        const QString fifo = here.filePath("fifo");
        QCOMPARE(::mkfifo(nativeName(fifo).constData(), 0600), 0);
        // O_NONBLOCK lets the test open the reading end without waiting for a writer. With a
        // reader present, a write-only open would not block, so this row checks that the save
        // refuses the FIFO itself.
        const int reader = how == "reader" ? ::open(nativeName(fifo).constData(), O_RDONLY | O_NONBLOCK) : -1;
        QString path = fifo;
        if (how == "link") {
            path = here.filePath("link");
            // The link is relative and resolved in the same folder.
            QCOMPARE(::symlink("fifo", nativeName(path).constData()), 0);
        }
        QCOMPARE(write(path, "new"), 0u);
        // The FIFO is still a FIFO and has not been replaced by a regular file.
        QVERIFY(S_ISFIFO(statOf(fifo).st_mode));
        if (reader >= 0) {
            char byte;
            // With no writer left, read returns 0 at once; a byte written by the save would have
            // been returned instead.
            QCOMPARE(::read(reader, &byte, 1), ssize_t(0));   // nothing was written into it
            ::close(reader);
        }
    }

    void fifoSwappedInDoesNotHang()
    {
        QTemporaryDir here;
        const QString path = here.filePath("save.bin");
        // The native names are fixed up front because the swapper thread uses them while the test
        // thread waits.
        const QByteArray file = nativeName(path);
        const QByteArray other = nativeName(here.filePath("other"));
        QVERIFY(writeFile(path, "old"));
        QCOMPARE(::mkfifo(other.constData(), 0600), 0);
        const auto isRegular = [](const QByteArray &name) {
            struct stat info;
            // lstat is used so that neither name counts as regular while it is the FIFO or a link.
            return ::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode);
        };

        std::atomic<bool> stop{false};
        // RENAME_EXCHANGE swaps the two names atomically, so save.bin keeps flipping between the
        // regular file and the FIFO while the saves run.
        std::thread swapper([&] {
            while (!stop) {
                ::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE);
                // A save that went through replaced the FIFO: make another.
                if (isRegular(file) && isRegular(other)) {
                    ::unlink(other.constData());
                    ::mkfifo(other.constData(), 0600);
                }
            }
        });
        // Saves run for at most 2000 tries or 2 seconds, on a thread of their own so that a hang
        // can be detected and released.
        auto saves = std::async(std::launch::async, [&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < end; ++i)
                write(path, "new");
        });
        // 30 seconds is far longer than the 2-second save loop, so only a save blocked in an open
        // fails to finish.
        const bool finished = saves.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // The swapper stops before the release loop, so the names no longer change under it.
        stop = true;
        swapper.join();
        // A save stuck in an open of the FIFO is let go by a reader, so that the test can end.
        while (saves.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            for (const QByteArray &name : {file, other}) {
                // A non-blocking read-open of each name gives a save blocked opening a FIFO for
                // writing the reader it waits for. The loop runs until the task ends, so the
                // future's destructor never blocks.
                const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        // The verdict uses the state at the 30-second wait, not the state after the release.
        QVERIFY2(finished, "a save waited for a reader of a FIFO");
    }

    // As the kernel: a chain of 40 links is followed, one of 41 refused.
    void linkChain_data()
    {
        QTest::addColumn<int>("links");
        QTest::newRow("40 links") << 40;
        QTest::newRow("41 links") << 41;
    }

    void linkChain()
    {
        QFETCH(int, links);
        QTemporaryDir here;
        QVERIFY(writeFile(here.filePath("real.bin"), "old"));
        // Each link points by relative name to the previous one, ending at real.bin, all in one
        // folder.
        QString previous = "real.bin";
        for (int k = 1; k <= links; ++k) {
            const QString name = QStringLiteral("link-%1").arg(k);
            QCOMPARE(::symlink(nativeName(previous).constData(), nativeName(here.filePath(name)).constData()), 0);
            previous = name;
        }
        const QString start = here.filePath(previous);
        // What a plain open does on this system sets what the write must do: follow the chain to
        // real.bin, or refuse it and leave real.bin untouched.
        const bool kernelFollows = QFile(start).open(QIODevice::ReadOnly);
        QCOMPARE(kernelFollows, links <= 40);
        QCOMPARE(write(start, "new"), kernelFollows ? 3u : 0u);
        QCOMPARE(fileContent(here.filePath("real.bin")), kernelFollows ? QByteArray("new") : QByteArray("old"));
        // The starting link stays a link in both cases; the write never replaces it with a regular
        // file.
        QVERIFY(QFileInfo(start).isSymLink());
    }

    // As a plain open would: the file the link names is written, or created,
    // and the link stays.
    void writeThroughSymbolicLink_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("viaSecondLink");
        QTest::newRow("existing target") << true << false << false;
        QTest::newRow("target not there yet") << false << false << false;
        QTest::newRow("relative link, target not there yet") << false << true << false;
        QTest::newRow("link to a link to a target not there yet") << false << true << true;
    }
    void writeThroughSymbolicLink()
    {
        QFETCH(bool, targetExists);
        QFETCH(bool, relative);
        QFETCH(bool, viaSecondLink);
        QTemporaryDir here;   // each row its own links
        QVERIFY(QDir(here.path()).mkpath("sub"));
        const QString target = here.filePath("sub/real.bin");
        const QString link = here.filePath("link.bin");
        if (targetExists)
            QVERIFY(writeFile(target, "old"));
        const QByteArray linkName = QFile::encodeName(link);
        // A relative target is resolved from the link's folder, not from the working directory.
        const QByteArray pointsTo = relative ? QByteArray("sub/real.bin") : QFile::encodeName(target);
        if (viaSecondLink) {
            QCOMPARE(::symlink(pointsTo.constData(), QFile::encodeName(here.filePath("middle.bin")).constData()), 0);
            // The middle link is relative too, so two hops are needed to reach sub/real.bin.
            QCOMPARE(::symlink("middle.bin", linkName.constData()), 0);
        } else {
            QCOMPARE(::symlink(pointsTo.constData(), linkName.constData()), 0);
        }
        QCOMPARE(write(link, "new"), 3u);
        QVERIFY(QFileInfo(link).isSymLink());
        // Where the target did not exist, the write creates it in sub.
        QCOMPARE(fileContent(target), QByteArray("new"));
    }

    void symbolicLinkLoopIsRefused()
    {
        const QString link = dir.filePath("loop.bin");
        // A link naming itself cannot be resolved, so the write must return 0 and leave the link
        // in place.
        QCOMPARE(::symlink("loop.bin", QFile::encodeName(link).constData()), 0);
        QCOMPARE(write(link, "new"), 0u);
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // Whatever stops the write, the old file stays as it was.
    void failedWriteKeepsOldFile_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("locked by another program") << "flock";
        QTest::newRow("short write: file size limit") << "size-limit";
        QTest::newRow("file not writable") << "read-only";
    }

    void failedWriteKeepsOldFile()
    {
        QFETCH(QString, obstacle);
        const QString path = dir.filePath("kept-" + obstacle);
        QVERIFY(writeFile(path, "precious old save"));
        // 100 bytes exceed the 10-byte limit of the size-limit row.
        const QByteArray bytes(100, 'n');
        uint32_t written = 0;
        if (obstacle == "flock") {
            const int holder = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            // An exclusive lock on a separate descriptor, taken without waiting; the save must
            // return 0 while it is held.
            QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
            written = write(path, bytes);
            ::close(holder);
        } else if (obstacle == "size-limit") {
            // The kernel stores the first 10 bytes, then refuses with EFBIG.
            struct rlimit previous;
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
            // The default action of SIGXFSZ ends the process when the limit is passed, so the
            // signal is ignored for the duration of the write.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = previous;
            small.rlim_cur = 10;
            // Only the soft limit is lowered, so setting the previous limits back is allowed.
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            written = write(path, bytes);
            ::setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            // Without write permission the save must fail even where the folder would take a
            // replacement. As root it runs as nobody, since root would pass the permission check.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther));
            QCOMPARE(::chmod(nativeName(dir.path()).constData(), 0755), 0);   // nobody may pass
            written = writeAsOrdinaryUser(path, bytes);
        }
        // Each obstacle gives 0 bytes written, the old contents intact and no hidden file left
        // behind.
        QCOMPARE(written, 0u);
        QCOMPARE(fileContent(path), QByteArray("precious old save"));
        QCOMPARE(leftovers(), QStringList());
    }

    void refusedTargets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a directory") << "folder";
        QTest::newRow("in a missing directory") << "missing/file.bin";
    }

    void refusedTargets()
    {
        QFETCH(QString, name);
        const QString path = dir.filePath(name);
        if (name == "folder")
            QVERIFY(QDir(dir.path()).mkpath(name));
        QCOMPARE(write(path, "new"), 0u);
        // The folder stays a folder, and in the missing directory nothing is created.
        QCOMPARE(QFileInfo(path).isDir(), name == "folder");
        QCOMPARE(leftovers(), QStringList());
    }

    void nullSourceWritesNothing()
    {
        const QString path = dir.filePath("null.bin");
        // A null source with count 4 returns 0 and creates no file.
        QCOMPARE(writeWholeFile(pathUnits(path).c_str(), nullptr, 4), 0u);
        QVERIFY(!QFile::exists(path));
    }

    // The path must end within 259 units; anything longer is no path.
    void pathWithoutEnd()
    {
        // Three hundred units end too late, so both functions must return 0.
        std::u16string units(300, u'a');
        unsigned char buffer[4] = {};
        QCOMPARE(readFileAt(units.c_str(), buffer, 4, 0), 0u);
        QCOMPARE(writeWholeFile(units.c_str(), buffer, 4), 0u);
        // 0xD800 followed by 'x' is a high surrogate without its pair, which has no native form,
        // so the write is refused.
        const char16_t loneSurrogate[] = {u'/', u't', u'm', u'p', u'/', char16_t(0xD800), u'x', 0};
        QCOMPARE(writeWholeFile(loneSurrogate, buffer, 4), 0u);
    }
};

QTEST_GUILESS_MAIN(PcFilesTest)
#include "test_pc_files.moc"

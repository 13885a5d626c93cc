// The PC file functions on real temporary files, and the CRC-32.

#include "operations/crc32.h"
#include "operations/platform/pc_files.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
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
    return writeWholeFile(pathUnits(path).c_str(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                          int32_t(bytes.size()));
}

} // namespace

class PcFilesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    QStringList leftovers() const
    {
        return QDir(dir.path()).entryList(QStringList{".kelvo-*"}, QDir::Hidden | QDir::Files);
    }

private slots:
    void crc32_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("crc");
        QTest::newRow("no bytes") << QByteArray() << 0u;
        QTest::newRow("check value") << QByteArray("123456789") << 0xCBF43926u;
        QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0xD202EF8Du;
    }

    void crc32()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, crc);
        QCOMPARE(calcCrc32(reinterpret_cast<const unsigned char *>(data.constData()), uint32_t(data.size())), crc);
    }

    void readAt_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("read");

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

    void readNullBufferTouchesNothing()
    {
        const QString path = dir.filePath("fifo-null");
        // A FIFO would block an open: returning at once shows none was made.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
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
        QCOMPARE(::flock(reader, LOCK_SH), 0);
        unsigned char buffer[10] = {};
        QCOMPARE(readFileAt(pathUnits(path).c_str(), buffer, 10, 0), 10u);
        ::close(reader);
        ::close(writer);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 10), QByteArray("held bytes"));
    }

    void nonAsciiName()
    {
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

        QTest::newRow("new file") << kMissingFile << QByteArray("fresh") << 5u << QByteArray("fresh");
        QTest::newRow("longer old file replaced exactly")
            << QByteArray("a much longer old file") << QByteArray("short") << 5u << QByteArray("short");
        QTest::newRow("shorter old file") << QByteArray("ab") << QByteArray("abcdef") << 6u << QByteArray("abcdef");
        QTest::newRow("0 bytes: nothing written, old file kept")
            << QByteArray("old") << QByteArray() << 0u << QByteArray("old");
        QTest::newRow("0 bytes, no file: none created")
            << kMissingFile << QByteArray() << 0u << kMissingFile;
    }

    void writeWhole()
    {
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, bytes);
        QFETCH(uint, written);
        QFETCH(QByteArray, after);
        const QString path = dir.filePath(QStringLiteral("write-%1.bin").arg(QTest::currentDataTag()));
        if (old != kMissingFile)
            QVERIFY(writeFile(path, old));
        QCOMPARE(write(path, bytes), written);
        QCOMPARE(fileContent(path), after);
        QCOMPARE(leftovers(), QStringList());
    }

    void writeKeepsPermissions()
    {
        const QString path = dir.filePath("mode.bin");
        QVERIFY(writeFile(path, "old"));
        const QByteArray name = QFile::encodeName(path);
        QCOMPARE(::chmod(name.constData(), 0640), 0);
        QCOMPARE(write(path, "new"), 3u);
        struct stat info;
        QCOMPARE(::stat(name.constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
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
        const QByteArray pointsTo = relative ? QByteArray("sub/real.bin") : QFile::encodeName(target);
        if (viaSecondLink) {
            QCOMPARE(::symlink(pointsTo.constData(), QFile::encodeName(here.filePath("middle.bin")).constData()), 0);
            QCOMPARE(::symlink("middle.bin", linkName.constData()), 0);
        } else {
            QCOMPARE(::symlink(pointsTo.constData(), linkName.constData()), 0);
        }
        QCOMPARE(write(link, "new"), 3u);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(fileContent(target), QByteArray("new"));
    }

    void symbolicLinkLoopIsRefused()
    {
        const QString link = dir.filePath("loop.bin");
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
        QTest::newRow("directory not writable") << "read-only-dir";
    }

    void failedWriteKeepsOldFile()
    {
        QFETCH(QString, obstacle);
        if (obstacle.startsWith("read-only") && ::geteuid() == 0)
            QSKIP("root writes where the permissions say no");
        const QString path = dir.filePath("kept-" + obstacle);
        QVERIFY(writeFile(path, "precious old save"));
        const QByteArray bytes(100, 'n');
        uint32_t written = 0;
        if (obstacle == "flock") {
            const int holder = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
            written = write(path, bytes);
            ::close(holder);
        } else if (obstacle == "size-limit") {
            // The kernel stores the first 10 bytes, then refuses with EFBIG.
            struct rlimit previous;
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = previous;
            small.rlim_cur = 10;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            written = write(path, bytes);
            ::setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, oldHandler);
        } else if (obstacle == "read-only") {
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
            written = write(path, bytes);
        } else {
            const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
            written = write(path, bytes);
            QVERIFY(QFile::setPermissions(dir.path(), all));
        }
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
        QCOMPARE(QFileInfo(path).isDir(), name == "folder");
        QCOMPARE(leftovers(), QStringList());
    }

    void nullSourceWritesNothing()
    {
        const QString path = dir.filePath("null.bin");
        QCOMPARE(writeWholeFile(pathUnits(path).c_str(), nullptr, 4), 0u);
        QVERIFY(!QFile::exists(path));
    }

    // The path must end within 259 units; anything longer is no path.
    void pathWithoutEnd()
    {
        std::u16string units(300, u'a');
        unsigned char buffer[4] = {};
        QCOMPARE(readFileAt(units.c_str(), buffer, 4, 0), 0u);
        QCOMPARE(writeWholeFile(units.c_str(), buffer, 4), 0u);
        const char16_t loneSurrogate[] = {u'/', u't', u'm', u'p', u'/', char16_t(0xD800), u'x', 0};
        QCOMPARE(writeWholeFile(loneSurrogate, buffer, 4), 0u);
    }
};

QTEST_GUILESS_MAIN(PcFilesTest)
#include "test_pc_files.moc"

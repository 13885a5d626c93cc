// The device simulator on its own (model, HID socket face, FUSE drive face,
// fixture trees), then the real channels finding it over each transport.

#include "device/device_commands.h"
#include "device/firmware_update.h"
#include "device/platform/linux_config.h"
#include "tests/sim/sim_bytes.h"
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"
#include "tests/sim/sim_environment.h"
#include "tests/sim/sim_hid.h"
#include "tests/support/sim_attach.h"

#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#if __has_include("device/hid_channel.h")
// Set when the HID channel header exists; hidChannelTalksToSimulatedDevice compiles its body only
// then and otherwise skips.
#define HID_CHANNEL_READY 1
#include "device/hid_channel.h"
#else
#define HID_CHANNEL_READY 0
#endif
#if __has_include("device/hid_channel.h") && __has_include("device/drive_channel.h")
// Needs both channel headers; the openDevice tests and the text() helper are built only when it is
// 1, and each of those tests skips otherwise.
#define CHANNELS_READY 1
#include "device/device_state.h"
#else
#define CHANNELS_READY 0
#endif

// QTest::addColumn and QFETCH can only carry types known to the meta-type system, so these two
// enums are declared here for the data-driven rows.
Q_DECLARE_METATYPE(SimDevice::Generation)
Q_DECLARE_METATYPE(SimDevice::DriveFileLoss)

namespace {

using sim::bytesOf;

// Upper bound for a reply that is on its way; a silent device is given the
// client's own HID time-out.
constexpr int kReplyWaitMs = 2000;
// Used only where no reply is expected: the wait must run out, so a short value keeps the silent
// case quick.
constexpr int kSilenceMs = 100;

// Eight distinct, non-zero bytes, so a zeroed reply area or a wrongly ordered copy can never
// compare equal to the mask.
const SimMask kMask{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Builds a 64-byte report without a report ID: byte 0 is the command and bytes 1-3 hold the
// address, little-endian, so only its low 24 bits travel. For example, command 0x17 with address
// 0x123456 gives 17 56 34 12 followed by zeros.
QByteArray hidRequest(uint8_t command, uint32_t address = 0)
{
    QByteArray request(64, '\0');
    request[0] = char(command);
    sim::putLe(bytesOf(request) + 1, 3, address);
    return request;
}

// A request the device leaves unanswered comes back as an empty array, which the tests read as "no
// reply", as with a reboot.
QByteArray ask(SimDevice &device, const QByteArray &request)
{
    QByteArray reply;
    return device.hidRequest(request, &reply) ? reply : QByteArray();
}

// The four operand bytes hold the whole 32-bit address, unlike HID; sim::commandSector adds the
// rest of the sector, whose last two bytes carry its checksum.
QByteArray sectorWithAddress(uint8_t opcode, uint32_t address)
{
    QByteArray operands(4, '\0');
    sim::putLe(bytesOf(operands), 4, address);
    return sim::commandSector(opcode, operands);
}

// A block of test firmware and the same block masked as the client sends it.
QByteArray plainBlock(int seed)
{
    // The index, the seed and i >> 5 all feed each byte, so blocks made with different seeds
    // differ and the pattern does not repeat every few bytes.
    QByteArray block(SimDevice::kBlockSize, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(uint8_t(i * 7 + seed * 13 + (i >> 5)));
    return block;
}

// XORs each byte with the mask byte picked by its offset from the application start modulo 8, so a
// piece that starts mid-block still uses the right phase. Block 5 starts at offset 5120, and 5120
// % 8 = 0, so its byte 3 uses mask[3]. XOR undoes itself, so masking twice gives back the plain
// bytes.
QByteArray masked(const QByteArray &plain, uint32_t offsetFromAppStart, const SimMask &mask)
{
    QByteArray out = plain;
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(uint8_t(out[i]) ^ mask[(offsetFromAppStart + uint32_t(i)) % 8]);
    return out;
}

// Sends command 0x19 in 56-byte pieces: bytes 1-3 hold the address, bytes 4-5 the length and the
// data starts at byte 6, so 6 + 56 = 62 fits the 64-byte report. A 1024-byte block takes 18 full
// pieces plus one of 16, 19 in all, and the last one starts at +1008.
void writeOverHid(SimDevice &device, uint32_t address, const QByteArray &data)
{
    for (int sent = 0; sent < data.size(); sent += 56) {
        const QByteArray piece = data.mid(sent, 56);
        QByteArray request = hidRequest(0x19, address + uint32_t(sent));
        sim::putLe(bytesOf(request) + 4, 2, uint32_t(piece.size()));
        request.replace(6, piece.size(), piece);
        // QVERIFY inside a helper returns only from the helper; the failure is still recorded, but
        // the calling test goes on to its later checks.
        QVERIFY(!ask(device, request).isEmpty());
    }
}

// Sends drive command 0xE4 in 256-byte pieces: the address takes operand bytes 0-3, the length
// bytes 4-5, bytes 6-8 stay zero and the data starts at byte 9. A 1024-byte block takes 4 pieces,
// the last at +768.
void writeOverDrive(SimDevice &device, uint32_t address, const QByteArray &data)
{
    for (int sent = 0; sent < data.size(); sent += 256) {
        const QByteArray piece = data.mid(sent, 256);
        QByteArray operands(9 + piece.size(), '\0');
        sim::putLe(bytesOf(operands), 4, address + uint32_t(sent));
        sim::putLe(bytesOf(operands) + 4, 2, uint32_t(piece.size()));
        operands.replace(9, piece.size(), piece);
        QVERIFY(device.commandSector(sim::commandSector(0xE4, operands)));
    }
}

// Asks for the checksum of one 1024-byte block with command 0x16 and reads it from the first four
// reply bytes. Any reply that is not 64 bytes long gives 0xDEADBEEF, so a missing answer does not
// compare equal to the checksums the tests expect.
uint32_t hidBlockCrc(SimDevice &device, int block)
{
    const QByteArray reply = ask(device, hidRequest(0x16, APP_START + uint32_t(block * 1024)));
    return reply.size() == 64 ? sim::getLe(bytesOf(reply), 4) : 0xDEADBEEF;
}

#if CHANNELS_READY
// The device-state strings are NUL-terminated UTF-16 buffers; this turns them into QString for
// QCOMPARE.
QString text(const char16_t *units)
{
    return QString::fromUtf16(units);
}
#endif

// ---- small POSIX helpers for the faces -------------------------------------------

bool waitReadable(int fd, int timeoutMs)
{
    // True only when poll reports the one descriptor as ready. A time-out of 0 makes this an
    // instant check that nothing is queued. A hang-up also counts as ready.
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) == 1;
}

// Makes one read call and cuts the buffer to the bytes it got. Asking for 65 where the face sends
// 64 shows the true size of the reply; a read error gives an empty array.
QByteArray readFd(int fd, int max)
{
    QByteArray buffer(max, '\0');
    const ssize_t n = ::read(fd, buffer.data(), size_t(max));
    return n < 0 ? QByteArray() : buffer.left(int(n));
}

// O_DIRECT reads need a buffer aligned to the block size, so this allocates with 4096-byte
// alignment. If the allocation fails, data stays null and the following pread fails, so the caller
// gets an empty result.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t size) : size(size)
    {
        if (posix_memalign(&data, 4096, size) != 0)
            data = nullptr;
    }
    ~AlignedBuffer() { std::free(data); }
    void *data = nullptr;
    size_t size;
};

// Reads the reply area the way a cache-blind client would (flags 0), or past
// the cache (O_DIRECT).
QByteArray readReplyArea(const QString &root, int extraFlags, bool dropCacheFirst = false)
{
    // K-DRIVER.DMP is the drive face's data file; its first 1024 bytes are the reply area that
    // command sectors write into.
    const QByteArray path = QFile::encodeName(root + "/K-DRIVER.DMP");
    const int fd = ::open(path.constData(), O_RDONLY | extraFlags);
    if (fd < 0)
        return {};
    // POSIX_FADV_DONTNEED drops the file's cached pages, so a buffered read that follows must
    // fetch fresh data from the FUSE face. This is the second way, besides O_DIRECT, of getting
    // past the cache.
    if (dropCacheFirst)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    AlignedBuffer buffer(1024);
    // Reads exactly the first 1024 bytes; a failed open or a short read gives an empty array,
    // which the lost-file test relies on.
    const ssize_t n = ::pread(fd, buffer.data, 1024, 0);
    ::close(fd);
    return n == 1024 ? QByteArray(static_cast<const char *>(buffer.data), 1024) : QByteArray();
}

// Each list entry goes out as a single write() call, so a test decides how the sectors are split
// across writes. O_TRUNC makes every call start a fresh file.
bool writeCommandFile(const QString &root, const QList<QByteArray> &writes)
{
    const QByteArray path = QFile::encodeName(root + "/CMD.CMD");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (const QByteArray &bytes : writes)
        ok = ok && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // fsync comes before && ok, so it still runs after a failed write, and its result counts in
    // either case.
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

} // namespace

// Each private slot is one QtTest case; a slot ending in _data supplies the rows that the slot of
// the same name reads with QFETCH.
class TestSimulator : public QObject {
    Q_OBJECT

private slots:
    // ---- the device model ----
    void checksumsMatchPublishedValues();
    void answersIdentificationOverHid_data();
    void answersIdentificationOverHid();
    void rebootsIntoBootloaderOnlyWithGuardWord();
    void erasedBlockChecksums_data();
    void erasedBlockChecksums();
    void writtenDataIsUnmasked_data();
    void writtenDataIsUnmasked();
    void programmingOnlyClearsBits();
    void corruptBlockMismatches();
    void applicationIgnoresFlashCommands();
    void rejectsBadSectors_data();
    void rejectsBadSectors();
    void driveRebootNeedsBothSectors();
    void identificationBlock();
    void oddIdentificationBlocks();

    // ---- the HID face ----
    void hidFaceAnswersOverSocket();
    void hidFaceSilentAndMalformed();
    void hidFaceFailedOpensAndUnplug();

    // ---- the drive face ----
    void driveFaceServesFiles();
    void driveFaceCarriesOutSectorsAsWritten();
    void keepCacheMakesBufferedReadsStale();
    void driveFileLostAfterNextCommand_data();
    void driveFileLostAfterNextCommand();

    // ---- the fixture ----
    void environmentBuildsFixtureTrees();

    // ---- the real channels on the simulator ----
    void hidChannelTalksToSimulatedDevice();
    void openDeviceOverHid_data();
    void openDeviceOverHid();
    void openDeviceOverDrive_data();
    void openDeviceOverDrive();
    void driveRepliesAreReadPastTheCache_data();
    void driveRepliesAreReadPastTheCache();
    void firstRemovableDriveWins();
    void noDeviceAtAll();
};

// ---- the device model ------------------------------------------------------------

// The simulator checks the client with checksums of its own; they must be right.
void TestSimulator::checksumsMatchPublishedValues()
{
    // The nine-digit string is the usual check input for CRC-16/XMODEM; the erased-block values
    // are the ones later tests expect for blank 1024-byte blocks.
    const QByteArray digits("123456789");
    const QByteArray erased(1024, char(0xFF));
    QCOMPARE(sim::crc16Xmodem(bytesOf(digits), digits.size()), uint16_t(0x31C3));
    QCOMPARE(sim::crc16Xmodem(bytesOf(erased), erased.size()), uint16_t(0xC084));
    QCOMPARE(sim::crc32Ieee(bytesOf(erased), erased.size()), 0xB83AFFF4u);
    // These pin the trailing two checksum bytes of two particular sectors, so a change in how
    // sectors are laid out or stamped fails here first.
    const QByteArray sector = sim::commandSector(0x0A);
    QCOMPARE(sector.right(2), QByteArray::fromHex("b2e2"));
    QCOMPARE(sectorWithAddress(0xE0, APP_START).right(2), QByteArray::fromHex("448c"));
}

void TestSimulator::answersIdentificationOverHid_data()
{
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<QByteArray>("firmwareId");
    QTest::addColumn<QByteArray>("expectedId");

    // The application rows set an id of their own. The bootloader rows leave it empty, so the
    // reply must carry that generation's bootloader string. The 64-byte row fills the whole reply
    // with no terminating NUL.
    QTest::newRow("application") << SimDevice::Generation::Gen2 << false << QByteArray("QLX_MBD07_FW402")
                                 << QByteArray("QLX_MBD07_FW402");
    QTest::newRow("64 non-NUL bytes") << SimDevice::Generation::Gen2 << false << QByteArray(64, 'Q')
                                      << QByteArray(64, 'Q');
    QTest::newRow("gen2 bootloader") << SimDevice::Generation::Gen2 << true << QByteArray()
                                     << QByteArray("BOOT_QLX_M7_400");
    QTest::newRow("gen3 bootloader") << SimDevice::Generation::Gen3 << true << QByteArray()
                                     << QByteArray("BOOT_QLX_M7_V002");
}

void TestSimulator::answersIdentificationOverHid()
{
    QFETCH(SimDevice::Generation, generation);
    QFETCH(bool, bootloader);
    QFETCH(QByteArray, firmwareId);
    QFETCH(QByteArray, expectedId);

    SimDevice device;
    device.setGeneration(generation);
    device.setMask(kMask);
    if (bootloader)
        device.setMode(SimDevice::Mode::Bootloader);
    if (!firmwareId.isEmpty())
        device.setFirmwareId(firmwareId);

    QByteArray expectedReply = expectedId;
    // Pads the expected id with NULs to the 64-byte report size; for the 64-byte id the padding is
    // empty.
    expectedReply.append(QByteArray(64 - expectedReply.size(), '\0'));
    QCOMPARE(ask(device, hidRequest(0x11)), expectedReply);

    // The 0x10 reply carries the mask in its first eight bytes and zeros in the other 56.
    const QByteArray mask = ask(device, hidRequest(0x10));
    QCOMPARE(mask.left(8), QByteArray(reinterpret_cast<const char *>(kMask.data()), 8));
    QCOMPARE(mask.mid(8), QByteArray(56, '\0'));
    // Each HID request is recorded, answered or not, so exactly the two sent here appear.
    QCOMPARE(device.hidRequests().size(), 2);
}

void TestSimulator::rebootsIntoBootloaderOnlyWithGuardWord()
{
    SimDevice device;
    QByteArray reboot = hidRequest(0x14);
    // The guard sits in bytes 4-7; flipping its lowest bit is enough for the device to stay in the
    // application.
    sim::putLe(bytesOf(reboot) + 4, 4, kRebootGuardWord ^ 1);
    QVERIFY(ask(device, reboot).isEmpty());   // a reboot is never answered
    QCOMPARE(device.mode(), SimDevice::Mode::Application);

    sim::putLe(bytesOf(reboot) + 4, 4, kRebootGuardWord);
    QVERIFY(ask(device, reboot).isEmpty());
    QCOMPARE(device.mode(), SimDevice::Mode::Bootloader);
    QCOMPARE(ask(device, hidRequest(0x11)).left(15), QByteArray("BOOT_QLX_M7_400"));

    // A reboot request in the bootloader with no guard word leaves it for the application.
    QVERIFY(ask(device, hidRequest(0x14)).isEmpty());
    QCOMPARE(device.mode(), SimDevice::Mode::Application);
    // The log has one entry per reboot request, and the refused first attempt counts too, recorded
    // as a reboot into the application.
    QCOMPARE(device.reboots(), (QList<SimDevice::Mode>{SimDevice::Mode::Application, SimDevice::Mode::Bootloader,
                                                       SimDevice::Mode::Application}));
}

void TestSimulator::erasedBlockChecksums_data()
{
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::addColumn<uint32_t>("hidChecksum");
    QTest::addColumn<uint32_t>("driveChecksum");
    QTest::newRow("gen2 CRC-16") << SimDevice::Generation::Gen2 << uint32_t(0xC084) << uint32_t(0xC084);
    // Over the drive, gen3 reports only the low half of the CRC-32: 0xB83AFFF4 & 0xFFFF = 0xFFF4.
    QTest::newRow("gen3 CRC-32, low half over the drive")
        << SimDevice::Generation::Gen3 << uint32_t(0xB83AFFF4) << uint32_t(0xFFF4);
}

void TestSimulator::erasedBlockChecksums()
{
    QFETCH(SimDevice::Generation, generation);
    QFETCH(uint32_t, hidChecksum);
    QFETCH(uint32_t, driveChecksum);

    SimDevice device;
    device.setGeneration(generation);
    device.setMode(SimDevice::Mode::Bootloader);
    QVERIFY(hidBlockCrc(device, 36) != hidChecksum);   // old firmware at first

    // HID carries address bits 0-23 only.
    QCOMPARE(ask(device, hidRequest(0x17, (APP_START + 36 * 1024) & 0xFFFFFF)).size(), 64);
    // The log holds the full address although HID sent only bits 0-23, so the simulator supplies
    // the upper bits itself.
    QCOMPARE(device.erasedAddresses(), QList<uint32_t>{APP_START + 36 * 1024});
    QCOMPARE(device.flashBlock(36), QByteArray(1024, char(0xFF)));
    // Only the addressed block is erased; its neighbour keeps its old contents.
    QCOMPARE(device.flashBlock(35) == QByteArray(1024, char(0xFF)), false);
    QCOMPARE(hidBlockCrc(device, 36), hidChecksum);

    // Over the drive, 0xE0 erases block 2 and 0xE2 asks for its checksum, which appears in the
    // first four bytes of the data file.
    QVERIFY(device.commandSector(sectorWithAddress(0xE0, APP_START + 2 * 1024)));
    QVERIFY(device.commandSector(sectorWithAddress(0xE2, APP_START + 2 * 1024)));
    const QByteArray reply = device.driveFile().left(4);
    QCOMPARE(sim::getLe(bytesOf(reply), 4), driveChecksum);
}

void TestSimulator::writtenDataIsUnmasked_data()
{
    QTest::addColumn<bool>("overHid");
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::newRow("HID, gen2") << true << SimDevice::Generation::Gen2;
    QTest::newRow("HID, gen3") << true << SimDevice::Generation::Gen3;
    QTest::newRow("drive, gen2") << false << SimDevice::Generation::Gen2;
}

void TestSimulator::writtenDataIsUnmasked()
{
    QFETCH(bool, overHid);
    QFETCH(SimDevice::Generation, generation);

    SimDevice device;
    device.setGeneration(generation);
    device.setMask(kMask);
    device.setMode(SimDevice::Mode::Bootloader);
    const int block = 5;
    const uint32_t address = APP_START + block * 1024;
    const QByteArray plain = plainBlock(block);
    // Block 5 lies 5 * 1024 = 5120 bytes after the application start, which fixes the mask phase
    // for masked().
    const QByteArray sent = masked(plain, block * 1024, kMask);

    if (overHid) {
        // The block is erased first because programming only clears bits, as
        // programmingOnlyClearsBits shows.
        ask(device, hidRequest(0x17, address));
        // HID carries 24 address bits, so the address is cut down here; the drive path takes the
        // full address.
        writeOverHid(device, address & 0xFFFFFF, sent);
    } else {
        QVERIFY(device.commandSector(sectorWithAddress(0xE0, address)));
        writeOverDrive(device, address, sent);
    }

    QCOMPARE(device.flashBlock(block), plain);
    const uint32_t expected = generation == SimDevice::Generation::Gen2
        ? sim::crc16Xmodem(bytesOf(plain), 1024) : sim::crc32Ieee(bytesOf(plain), 1024);
    QCOMPARE(device.blockChecksum(block), expected);

    // The records hold the bytes as received, still masked, piece by piece.
    const QList<SimFlashWrite> writes = device.flashWrites();
    // 19 HID pieces (18 × 56 + 16) or 4 drive pieces (4 × 256) for one 1024-byte block.
    QCOMPARE(writes.size(), overHid ? 19 : 4);
    QByteArray received;
    for (const SimFlashWrite &write : writes)
        received += write.data;
    QCOMPARE(received, sent);
    QCOMPARE(writes.first().address, address);
    // The last piece starts 18 × 56 = 1008 bytes in over HID, or 3 × 256 = 768 bytes in over the
    // drive.
    QCOMPARE(writes.last().address, address + (overHid ? 18 * 56 : 3 * 256));
}

void TestSimulator::programmingOnlyClearsBits()
{
    SimDevice device;
    device.setMode(SimDevice::Mode::Bootloader);
    // No erase comes before the write, so each new byte is ANDed into the old one.
    const QByteArray old = device.flashBlock(0);
    const QByteArray plain = plainBlock(0);
    writeOverHid(device, APP_START & 0xFFFFFF, masked(plain, 0, device.mask()));

    QByteArray anded = old;
    for (int i = 0; i < anded.size(); ++i)
        anded[i] = char(uint8_t(old[i]) & uint8_t(plain[i]));
    QCOMPARE(device.flashBlock(0), anded);
    // This holds only because the old block has zero bits where the plain block has ones.
    QVERIFY(device.flashBlock(0) != plain);
}

void TestSimulator::corruptBlockMismatches()
{
    SimDevice device;
    device.setMode(SimDevice::Mode::Bootloader);
    // Only block 3 is damaged on write; block 2, written the same way right before it, must come
    // out exact.
    device.corruptBlockOnWrite(3);
    for (int block : {2, 3}) {
        const uint32_t address = APP_START + uint32_t(block * 1024);
        ask(device, hidRequest(0x17, address));
        writeOverHid(device, address, masked(plainBlock(block), uint32_t(block * 1024), device.mask()));
    }
    QCOMPARE(device.flashBlock(2), plainBlock(2));
    QVERIFY(device.flashBlock(3) != plainBlock(3));
    // A default-generation device reports CRC-16 over HID, as in erasedBlockChecksums, so this is
    // the value a correct block would give.
    QVERIFY(hidBlockCrc(device, 3) != sim::crc16Xmodem(bytesOf(plainBlock(3)), 1024));
}

void TestSimulator::applicationIgnoresFlashCommands()
{
    SimDevice device;
    const QByteArray before = device.flash();
    // In the application, flash commands still get an answer (an all-zero one here, and
    // writeOverHid requires one for every piece), but flash, the erase log and the write log stay
    // unchanged.
    QCOMPARE(ask(device, hidRequest(0x17, APP_START)), QByteArray(64, '\0'));
    writeOverHid(device, APP_START, QByteArray(1024, '\0'));
    // The checksum request is answered with zero instead of the block's checksum.
    QCOMPARE(hidBlockCrc(device, 0), 0u);
    QVERIFY(device.commandSector(sectorWithAddress(0xE0, APP_START)));
    QCOMPARE(device.flash(), before);
    QVERIFY(device.erasedAddresses().isEmpty());
    QVERIFY(device.flashWrites().isEmpty());
}

void TestSimulator::rejectsBadSectors_data()
{
    QTest::addColumn<QByteArray>("sector");
    QTest::addColumn<bool>("accepted");

    // Sector command 0x04, once accepted, puts the mask in the first eight bytes of the data file;
    // rejectsBadSectors uses that as its proof of acceptance.
    const QByteArray good = sim::commandSector(0x04);
    QTest::newRow("good") << good << true;
    QByteArray badCrc = good;
    // Flipping a bit in the last byte damages the stored checksum and nothing else.
    badCrc[511] = char(badCrc[511] ^ 1);
    QTest::newRow("bad CRC") << badCrc << false;
    QByteArray badLead = good;
    badLead[0] = 0x5B;
    // After the lead byte is edited the checksum is stamped again, so only the edited field is
    // wrong. The same goes for the second-byte row.
    sim::stampSectorCrc(bytesOf(badLead));
    QTest::newRow("bad lead byte") << badLead << false;
    QByteArray badSecond = good;
    badSecond[1] = char(0xF1);
    sim::stampSectorCrc(bytesOf(badSecond));
    QTest::newRow("bad second byte") << badSecond << false;
    // The client builds the device-value request over the identification block:
    // operand bytes that are not zero must not matter.
    QTest::newRow("operands not zero") << sim::commandSector(0x04, QByteArray(200, 'x')) << true;
}

void TestSimulator::rejectsBadSectors()
{
    QFETCH(QByteArray, sector);
    QFETCH(bool, accepted);

    SimDevice device;
    device.setMask(kMask);
    // commandSectors logs every sector it got, rejected ones included; rejectedSectors logs only
    // the refused ones, and a refused sector leaves the reply area zero.
    QCOMPARE(device.commandSector(sector), accepted);
    QCOMPARE(device.commandSectors(), QList<QByteArray>{sector});
    QCOMPARE(device.rejectedSectors().size(), accepted ? 0 : 1);
    const QByteArray expectedReply = accepted ? QByteArray(reinterpret_cast<const char *>(kMask.data()), 8)
                                              : QByteArray(8, '\0');
    QCOMPARE(device.driveFile().left(8), expectedReply);
}

void TestSimulator::driveRebootNeedsBothSectors()
{
    SimDevice device;
    // Builds a reboot sector whose first two operand bytes both hold the flag.
    auto reboot = [](uint8_t opcode, uint8_t flag) {
        return sim::commandSector(opcode, QByteArray{char(flag), char(flag)});
    };
    // On its own, a 0xFF sector does not change the mode. After a 0x07 sector it does, and the
    // flag picks the target: 1 for the bootloader, 0 for the application.
    QVERIFY(device.commandSector(reboot(0xFF, 1)));   // no 0x07 before it
    QCOMPARE(device.mode(), SimDevice::Mode::Application);
    QVERIFY(device.commandSector(reboot(0x07, 1)));
    QCOMPARE(device.mode(), SimDevice::Mode::Application);
    QVERIFY(device.commandSector(reboot(0xFF, 1)));
    QCOMPARE(device.mode(), SimDevice::Mode::Bootloader);
    QVERIFY(device.commandSector(reboot(0x07, 0)));
    QVERIFY(device.commandSector(reboot(0xFF, 0)));
    QCOMPARE(device.mode(), SimDevice::Mode::Application);

    QVERIFY(device.commandSector(sim::commandSector(0x0A)));
    // 0x0A sectors are accepted and only counted.
    QCOMPARE(device.drive0ACount(), 1);
}

void TestSimulator::identificationBlock()
{
    SimDevice gen2;
    gen2.setMask(kMask);
    const QByteArray file2 = gen2.driveFile();
    // The data file is 9216 bytes: 8192 bytes of reply area, then a 1024-byte identification block
    // at offset 8192.
    QCOMPARE(file2.size(), 9216);
    const QByteArray block2 = file2.mid(8192);
    QCOMPARE(block2.left(16), QByteArray("QLX_MBD07_FW402\0", 16));
    // The block holds the id at 0, the bootloader id at 256 (zero on gen2), the mask at 512 on
    // gen3, and an eight-byte build field at 1016: "402" on gen2, the set build number on gen3.
    QCOMPARE(block2.mid(256, 4), QByteArray(4, '\0'));
    QCOMPARE(block2.mid(1016, 8), QByteArray("402\0\0\0\0\0", 8));

    SimDevice gen3;
    gen3.setGeneration(SimDevice::Generation::Gen3);
    gen3.setMask(kMask);
    gen3.setBuildNumber(12345678);
    const QByteArray block3 = gen3.driveFile().mid(8192);
    QCOMPARE(block3.mid(256, 17), QByteArray("BOOT_QLX_M7_V002\0", 17));
    QCOMPARE(block3.mid(512, 8), QByteArray(reinterpret_cast<const char *>(kMask.data()), 8));
    QCOMPARE(block3.mid(1016, 8), QByteArray("12345678"));

    gen3.setMode(SimDevice::Mode::Bootloader);
    // In the bootloader, a gen3 block starts with the bootloader id instead of the firmware id.
    QCOMPARE(gen3.driveFile().mid(8192, 16), QByteArray("BOOT_QLX_M7_V002"));
}

void TestSimulator::oddIdentificationBlocks()
{
    SimDevice device;
    // 9000 bytes keeps only 808 bytes of the identification block. The build field holds text that
    // is not a number, and the patch overwrites just byte 0, so the id reads "qLX_".
    device.setDriveFileSize(9000);
    device.setBuildField("  42xyz");
    device.patchIdentificationBlock(0, "q");
    const QByteArray file = device.driveFile();
    QCOMPARE(file.size(), 9000);
    QCOMPARE(file.mid(8192, 4), QByteArray("qLX_"));

    device.setDriveFileSize(9216);
    // Once the size is back, the odd build text reads back as set, padded to eight bytes with NUL.
    QCOMPARE(device.driveFile().mid(8192 + 1016, 8), QByteArray("  42xyz\0", 8));

    device.setDriveFileMissing(true);
    QVERIFY(device.driveFile().isEmpty());
}

// ---- the HID face ----------------------------------------------------------------

void TestSimulator::hidFaceAnswersOverSocket()
{
    SimDevice device;
    SimHid hid(device);
    const int fd = hid.open();
    QVERIFY(fd >= 0);

    // As with hidraw, each write carries a leading report ID byte (0), so 65 bytes go out, and the
    // device sees the 64 bytes after it.
    QByteArray report(65, '\0');
    report[1] = 0x11;
    QCOMPARE(::write(fd, report.constData(), 65), ssize_t(65));
    QVERIFY(waitReadable(fd, kReplyWaitMs));
    const QByteArray reply = readFd(fd, 65);
    QCOMPARE(reply.size(), 64);   // no report ID in front, as hidraw gives it
    QCOMPARE(reply.left(16), QByteArray("QLX_MBD07_FW402\0", 16));
    QCOMPARE(device.hidRequests(), QList<QByteArray>{report.mid(1)});

    // A fresh open is a fresh link; the old one keeps working until closed.
    const int second = hid.open();
    // The second open must return a different descriptor, and the face counts every open.
    QVERIFY(second >= 0 && second != fd);
    QCOMPARE(hid.openCount(), 2);
    ::close(fd);
    QCOMPARE(::write(second, report.constData(), 65), ssize_t(65));
    QVERIFY(waitReadable(second, kReplyWaitMs));
    QCOMPARE(readFd(second, 64).size(), 64);
    ::close(second);
}

void TestSimulator::hidFaceSilentAndMalformed()
{
    SimDevice device;
    SimHid hid(device);
    const int fd = hid.open();
    QVERIFY(fd >= 0);

    QByteArray idRequest(65, '\0');
    idRequest[1] = 0x11;
    QByteArray numbered = idRequest;
    // The face sets aside reports with a non-zero ID or a length other than 65 as malformed. They
    // never reach the device and get no reply.
    numbered[0] = 1;   // a report ID the device does not have
    QCOMPARE(::write(fd, numbered.constData(), 65), ssize_t(65));
    QCOMPARE(::write(fd, idRequest.constData(), 64), ssize_t(64));   // the ID byte forgotten
    // QTRY_COMPARE polls with the event loop running, because the face may record the reports
    // after write() has returned.
    QTRY_COMPARE(hid.malformedReports(), (QList<QByteArray>{numbered, idRequest.left(64)}));
    QVERIFY(!waitReadable(fd, 0));
    QVERIFY(device.hidRequests().isEmpty());

    device.setSilent(true);
    QCOMPARE(::write(fd, idRequest.constData(), 65), ssize_t(65));
    QVERIFY(!waitReadable(fd, kSilenceMs));
    QTRY_COMPARE(device.hidRequests().size(), 1);   // heard, not answered
    ::close(fd);
}

void TestSimulator::hidFaceFailedOpensAndUnplug()
{
    SimDevice device;
    SimHid hid(device);
    // Only the next open fails, with EACCES; the one after it succeeds.
    hid.failNextOpens(1);
    // errno is cleared first, so the check sees the value set by this open.
    errno = 0;
    QCOMPARE(hid.open(), -1);
    QCOMPARE(errno, EACCES);
    const int fd = hid.open();
    QVERIFY(fd >= 0);

    // After an unplug, an open descriptor reports POLLHUP, writes fail with EPIPE and new opens
    // fail with ENODEV until plug().
    hid.unplug();
    pollfd pfd{fd, POLLIN, 0};
    QCOMPARE(::poll(&pfd, 1, kReplyWaitMs), 1);
    QVERIFY(pfd.revents & POLLHUP);
    QByteArray report(65, '\0');
    QCOMPARE(::write(fd, report.constData(), 65), ssize_t(-1));
    QCOMPARE(errno, EPIPE);
    errno = 0;
    QCOMPARE(hid.open(), -1);
    QCOMPARE(errno, ENODEV);
    ::close(fd);

    hid.plug();
    const int again = hid.open();
    QVERIFY(again >= 0);
    ::close(again);
}

// ---- the drive face --------------------------------------------------------------

void TestSimulator::driveFaceServesFiles()
{
    REQUIRE_DRIVES();
    SimDevice device;
    device.setMask(kMask);
    QTemporaryDir dir;
    SimDriveMount mount(device, dir.path());
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QString root = mount.mountPoint();

    // Before any command only the data file exists; writing to it, or creating another name, is
    // refused, while CMD.CMD can be created.
    QCOMPARE(QDir(root).entryList(QDir::Files), QStringList{"K-DRIVER.DMP"});
    QFile data(root + "/K-DRIVER.DMP");
    QVERIFY(data.open(QIODevice::ReadOnly));
    QCOMPARE(data.readAll(), device.driveFile());
    data.close();
    QVERIFY(!QFile(root + "/K-DRIVER.DMP").open(QIODevice::WriteOnly));
    QVERIFY(!QFile(root + "/OTHER.TXT").open(QIODevice::WriteOnly));

    QVERIFY(writeCommandFile(root, {sim::commandSector(0x04)}));
    QCOMPARE(QDir(root).entryList(QDir::Files), (QStringList{"CMD.CMD", "K-DRIVER.DMP"}));
    // Read with O_DIRECT, so the mask comes from the face and not from pages cached before the
    // command.
    QCOMPARE(readReplyArea(root, O_DIRECT).left(8), QByteArray(reinterpret_cast<const char *>(kMask.data()), 8));
    QCOMPARE(device.commandWrites(), QList<QByteArray>{sim::commandSector(0x04)});
    QVERIFY(!device.driveReads().isEmpty());

    // The device number and the mount-info line are what the fixture trees publish for this mount.
    QVERIFY(mount.deviceNumber() != 0);
    QVERIFY(mount.mountInfoLine().contains(QFile::encodeName(root)));

    device.setDriveFileMissing(true);
    // The file leaves the listing as soon as the flag is set, with no remount.
    QVERIFY(!QFile::exists(root + "/K-DRIVER.DMP"));
}

void TestSimulator::driveFaceCarriesOutSectorsAsWritten()
{
    REQUIRE_DRIVES();
    SimDevice device;
    QTemporaryDir dir;
    SimDriveMount mount(device, dir.path());
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QString root = mount.mountPoint();

    const QByteArray first = sim::commandSector(0x0A);
    QByteArray bad = sim::commandSector(0x0A);
    // Flipping a bit in byte 510 damages the stored checksum, so this sector must be rejected.
    bad[510] = char(bad[510] ^ 0x40);
    // Two sectors in one write, then one sector split over two writes.
    QVERIFY(writeCommandFile(root, {first + bad, first.left(300), first.mid(300)}));
    // commandWrites logs each write() call, three here; commandSectors logs whole sectors after
    // pieces are joined: first, bad, and first rebuilt from its 300 + 212 bytes.
    QCOMPARE(device.commandWrites().size(), 3);
    QCOMPARE(device.commandSectors(), (QList<QByteArray>{first, bad, first}));
    QCOMPARE(device.rejectedSectors(), QList<QByteArray>{bad});
    // The rejected sector is not counted, so two of the three 0x0A sectors count.
    QCOMPARE(device.drive0ACount(), 2);

    // A truncating open starts afresh: the half sector left behind is dropped.
    QVERIFY(writeCommandFile(root, {first.left(100)}));
    QVERIFY(writeCommandFile(root, {first.mid(100)}));
    QCOMPARE(device.commandSectors().size(), 3);
    // The file holds only what was written since the last truncating open: 512 − 100 = 412 bytes.
    QCOMPARE(QFileInfo(root + "/CMD.CMD").size(), qint64(412));
}

void TestSimulator::keepCacheMakesBufferedReadsStale()
{
    REQUIRE_DRIVES();
    SimDevice device;
    device.setMask(kMask);
    QTemporaryDir dir;
    SimDriveMount mount(device, dir.path());
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QString root = mount.mountPoint();
    const QByteArray maskBytes(reinterpret_cast<const char *>(kMask.data()), 8);

    // A buffered read with no flags loads the reply area into the page cache.
    QCOMPARE(readReplyArea(root, 0).left(8), QByteArray(8, '\0'));   // now in the page cache
    QVERIFY(writeCommandFile(root, {sim::commandSector(0x04)}));
    QCOMPARE(device.driveFile().left(8), maskBytes);

    QCOMPARE(readReplyArea(root, 0).left(8), QByteArray(8, '\0'));   // stale
    // O_DIRECT and dropping the cache both reach the new reply that the buffered read missed.
    QCOMPARE(readReplyArea(root, O_DIRECT).left(8), maskBytes);
    QCOMPARE(readReplyArea(root, 0, /*dropCacheFirst=*/true).left(8), maskBytes);
}

void TestSimulator::driveFileLostAfterNextCommand_data()
{
    QTest::addColumn<SimDevice::DriveFileLoss>("loss");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("listed");
    // OpenFails keeps the name listed but makes opens fail with EIO; Disappears removes the name,
    // so opens fail with ENOENT.
    QTest::newRow("open fails") << SimDevice::DriveFileLoss::OpenFails << EIO << true;
    QTest::newRow("file disappears") << SimDevice::DriveFileLoss::Disappears << ENOENT << false;
}

void TestSimulator::driveFileLostAfterNextCommand()
{
    REQUIRE_DRIVES();
    QFETCH(SimDevice::DriveFileLoss, loss);
    QFETCH(int, error);
    QFETCH(bool, listed);
    SimDevice device;
    QTemporaryDir dir;
    SimDriveMount mount(device, dir.path());
    QVERIFY2(mount.isMounted(), qPrintable(mount.errorString()));
    const QByteArray path = QFile::encodeName(mount.mountPoint() + "/K-DRIVER.DMP");

    // Armed, but nothing changes before a sector arrives.
    device.loseDriveFileAfterNextCommand(loss);
    // Arming the loss alone changes nothing; the reply area still reads in full.
    QCOMPARE(readReplyArea(mount.mountPoint(), O_DIRECT).size(), 1024);
    QVERIFY(writeCommandFile(mount.mountPoint(), {sim::commandSector(0x04)}));
    QCOMPARE(device.commandSectors().size(), 1);   // the sector itself still counts

    errno = 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECT);
    // The descriptor is closed before the comparisons, so a wrong success does not leak it when
    // the test stops.
    if (fd >= 0)
        ::close(fd);
    QCOMPARE(fd, -1);
    QCOMPARE(errno, error);
    QCOMPARE(QDir(mount.mountPoint()).entryList(QDir::Files).contains("K-DRIVER.DMP"), listed);

    // Lost for good, not just for one open; a reset brings it back.
    QVERIFY(readReplyArea(mount.mountPoint(), O_DIRECT).isEmpty());
    // Both flags are cleared, because either loss mode may be the one that was set.
    device.setDriveFileUnopenable(false);
    device.setDriveFileMissing(false);
    QCOMPARE(readReplyArea(mount.mountPoint(), O_DIRECT).size(), 1024);
}

// ---- the fixture -----------------------------------------------------------------

void TestSimulator::environmentBuildsFixtureTrees()
{
    SimDevice device;
    {
        // The inner scope ends the environment before the last two checks, which show it puts
        // linuxConfig back.
        SimEnvironment machine;
        QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
        // The foreign device is attached first and gets hidraw0; the simulated device gets
        // hidraw1.
        machine.attachForeignHid(0x046D, 0xC077);
        machine.attachHid(device);
        const platform::LinuxConfig &config = platform::linuxConfig();
        // While the environment lives, the platform config points into its private tree.
        QCOMPARE(QString::fromStdString(config.sysRoot), machine.rootPath() + "/sys");

        QFile uevent(machine.rootPath() + "/sys/class/hidraw/hidraw1/device/uevent");
        QVERIFY(uevent.open(QIODevice::ReadOnly));
        // The HID_ID line is the line enumeration matches on; the ids appear as eight hex digits.
        QVERIFY(uevent.readAll().split('\n').contains("HID_ID=0003:00000483:00005750"));
        QFile foreign(machine.rootPath() + "/sys/class/hidraw/hidraw0/device/uevent");
        QVERIFY(foreign.open(QIODevice::ReadOnly));
        QVERIFY(foreign.readAll().contains("HID_ID=0003:0000046D:0000C077"));
        QFile descriptor(machine.rootPath() + "/sys/class/hidraw/hidraw1/device/report_descriptor");
        QVERIFY(descriptor.open(QIODevice::ReadOnly));
        QCOMPARE(descriptor.readAll().left(7), QByteArray::fromHex("0600ff0901a101"));

        // A node the environment did not create gives -1.
        QCOMPARE(config.openHidNode(config.devRoot + "/hidraw9"), -1);
        const int fd = config.openHidNode(config.devRoot + "/hidraw1");
        QVERIFY(fd >= 0);
        QByteArray report(65, '\0');
        // Request 0x10 goes through the node handed out by the config's open hook and must bring
        // back the device's mask.
        report[1] = 0x10;
        QCOMPARE(::write(fd, report.constData(), 65), ssize_t(65));
        QVERIFY(waitReadable(fd, kReplyWaitMs));
        QCOMPARE(readFd(fd, 64).left(8), QByteArray(reinterpret_cast<const char *>(device.mask().data()), 8));
        ::close(fd);

        QString why;
        // The drive half runs only where drives can be mounted; the HID half above always runs.
        if (SimEnvironment::drivesAvailable(&why)) {
            SimDriveMount *drive = machine.mountDrive(device, "SIM DUMPER");
            QVERIFY2(drive, qPrintable(machine.errorString()));
            // The sysfs block entry is named major:minor of the mount's device number.
            const QString majorMinor = QStringLiteral("%1:%2").arg(major(drive->deviceNumber())).arg(minor(drive->deviceNumber()));
            QFile removable(machine.rootPath() + "/sys/dev/block/" + majorMinor + "/removable");
            QVERIFY(removable.open(QIODevice::ReadOnly));
            QCOMPARE(removable.readAll(), QByteArray("1\n"));

            struct stat node;
            // The label's space is written as \x20 in the by-label link name, as udev escapes it.
            const QByteArray link = QFile::encodeName(QString::fromStdString(config.byLabelDir) + "/SIM\\x20DUMPER");
            QCOMPARE(::stat(link.constData(), &node), 0);
            QVERIFY(S_ISBLK(node.st_mode));
            QCOMPARE(node.st_rdev, drive->deviceNumber());

            QFile mountInfo(QString::fromStdString(config.mountInfo));
            QVERIFY(mountInfo.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = mountInfo.readAll().split('\n');
            QVERIFY(lines.contains(drive->mountInfoLine()));
            // In mountinfo the fifth field, index 4, is the mount point; the first line is the
            // root mount.
            QVERIFY(lines.first().split(' ').value(4) == "/");
        }
    }
    // With the environment gone, sysRoot is back to "/sys" and the HID open hook is empty.
    QCOMPARE(platform::linuxConfig().sysRoot, std::string("/sys"));
    QVERIFY(!platform::linuxConfig().openHidNode);
}

// ---- the real channels on the simulator --------------------------------------------

void TestSimulator::hidChannelTalksToSimulatedDevice()
{
#if HID_CHANNEL_READY
    SimDevice device;
    SimEnvironment machine;
    // The foreign device shares the first id and differs only in the second, so the channel must
    // match both.
    machine.attachForeignHid(0x0483, 0x5751);
    SimHid &hid = machine.attachHid(device);
    QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 1);
    QCOMPARE(hid.openCount(), 1);

    // The request carries no report ID; the device still logs exactly the 64 bytes of
    // hidRequest(0x11).
    uint8_t request[64] = {0x11};
    uint8_t reply[64] = {};
    QCOMPARE(hidWrite(0, request, 64, 100), 64);
    QCOMPARE(hidRead(0, reply, 64, 100), 64);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply), 16), QByteArray("QLX_MBD07_FW402\0", 16));
    QCOMPARE(device.hidRequests().value(0), hidRequest(0x11));

    device.setSilent(true);
    QCOMPARE(hidWrite(0, request, 64, 100), 64);
    QCOMPARE(hidRead(0, reply, 64, 100), 0);   // the time-out
    hid.unplug();
    // After an unplug, a read returns -1 and a new open finds nothing.
    QCOMPARE(hidRead(0, reply, 64, 100), -1);
    QCOMPARE(hidOpen(1, 0x0483, 0x5750, -1, -1), 0);
#else
    QSKIP("the HID channel is not in the tree yet");
#endif
}

void TestSimulator::openDeviceOverHid_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("bootMode");
    QTest::addColumn<bool>("maskAnswered");

    // setup picks one change to the fixture. The lower-case id is not taken as boot mode. A
    // 64-byte id comes back as 61 characters. A silent device still opens, with an empty id and a
    // zero mask. One failed enumeration is retried.
    QTest::newRow("application") << "" << "QLX_MBD07_FW402" << false << true;
    QTest::newRow("gen3 bootloader") << "boot3" << "BOOT_QLX_M7_V002" << true << true;
    QTest::newRow("lower-case boot") << "lowerboot" << "boot_qlx_m7_400" << false << true;
    QTest::newRow("64-byte id") << "longid" << QString(61, 'Q') << false << true;
    QTest::newRow("silent") << "silent" << "" << false << false;
    QTest::newRow("first enumeration fails") << "failfirst" << "QLX_MBD07_FW402" << false << true;
    QTest::newRow("another HID device first") << "foreign" << "QLX_MBD07_FW402" << false << true;
}

void TestSimulator::openDeviceOverHid()
{
#if CHANNELS_READY
    QFETCH(QString, setup);
    QFETCH(QString, id);
    QFETCH(bool, bootMode);
    QFETCH(bool, maskAnswered);

    SimDevice device;
    device.setMask(kMask);
    SimEnvironment machine;
    if (setup == "foreign")
        machine.attachForeignHid(0x0483, 0x5751);
    SimHid &hid = machine.attachHid(device);
    if (setup == "boot3") {
        device.setGeneration(SimDevice::Generation::Gen3);
        device.setMode(SimDevice::Mode::Bootloader);
    } else if (setup == "lowerboot") {
        device.setFirmwareId("boot_qlx_m7_400");
    } else if (setup == "longid") {
        device.setFirmwareId(QByteArray(64, 'Q'));
    } else if (setup == "silent") {
        device.setSilent(true);
    } else if (setup == "failfirst") {
        hid.failNextOpens(1);
    }

    // Every row sends exactly the id request, then the mask request, and HID leaves gen3Device and
    // buildNumber at zero even for the gen3 bootloader.
    QVERIFY(openDevice());
    QCOMPARE(int(deviceState.useHid), 1);
    QCOMPARE(text(deviceState.deviceId), id);
    QCOMPARE(int(deviceState.inBootMode), bootMode ? 1 : 0);
    QCOMPARE(int(deviceState.gen3Device), 0);
    QCOMPARE(deviceState.buildNumber, 0);
    const QByteArray mask(reinterpret_cast<const char *>(deviceState.deviceMask), 8);
    QCOMPARE(mask, maskAnswered ? QByteArray(reinterpret_cast<const char *>(kMask.data()), 8) : QByteArray(8, '\0'));
    QCOMPARE(device.hidRequests().size(), 2);
    QCOMPARE(device.hidRequests().value(0), hidRequest(0x11));
    QCOMPARE(device.hidRequests().value(1), hidRequest(0x10));
#else
    QSKIP("the HID and drive channels are not in the tree yet");
#endif
}

void TestSimulator::openDeviceOverDrive_data()
{
    QTest::addColumn<SimDevice::Generation>("generation");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("bootId");
    QTest::addColumn<bool>("maskRequested");

    // Every row expects build number 402. For the gen3 application no mask sector is sent, yet the
    // mask still matches, since gen3 identification blocks carry it at offset 512.
    QTest::newRow("gen2 application") << SimDevice::Generation::Gen2 << false << "QLX_MBD07_FW402" << "" << true;
    QTest::newRow("gen2 bootloader") << SimDevice::Generation::Gen2 << true << "BOOT_QLX_M7_400" << "" << true;
    QTest::newRow("gen3 application") << SimDevice::Generation::Gen3 << false << "QLX_MBD07_FW402"
                                      << "BOOT_QLX_M7_V002" << false;
}

void TestSimulator::openDeviceOverDrive()
{
#if CHANNELS_READY
    REQUIRE_DRIVES();
    QFETCH(SimDevice::Generation, generation);
    QFETCH(bool, bootloader);
    QFETCH(QString, id);
    QFETCH(QString, bootId);
    QFETCH(bool, maskRequested);

    SimDevice device;
    device.setMask(kMask);
    device.setGeneration(generation);
    if (bootloader)
        device.setMode(SimDevice::Mode::Bootloader);
    SimEnvironment machine;
    QVERIFY2(machine.mountDrive(device, "DUMPER"), qPrintable(machine.errorString()));
    // bootId is cleared first, so a value left by an earlier row cannot make the comparison pass.
    deviceState.bootId[0] = 0;

    QVERIFY(openDevice());
    QCOMPARE(int(deviceState.useHid), 0);
    QCOMPARE(int(deviceState.transportKind), 2);
    QCOMPARE(text(deviceState.deviceId), id);
    QCOMPARE(text(deviceState.volumeLabel), QString("DUMPER"));
    QCOMPARE(text(deviceState.bootId), bootId);
    QCOMPARE(deviceState.buildNumber, 402);
    QCOMPARE(int(deviceState.inBootMode), bootloader ? 1 : 0);
    QCOMPARE(int(deviceState.gen3Device), generation == SimDevice::Generation::Gen3 ? 1 : 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(deviceState.deviceMask), 8),
             QByteArray(reinterpret_cast<const char *>(kMask.data()), 8));
    QCOMPARE(device.commandSectors().size(), maskRequested ? 1 : 0);
    QVERIFY(device.rejectedSectors().isEmpty());
#else
    QSKIP("the HID and drive channels are not in the tree yet");
#endif
}

void TestSimulator::driveRepliesAreReadPastTheCache_data()
{
    QTest::addColumn<bool>("directIo");
    QTest::newRow("O_DIRECT") << true;
    QTest::newRow("cache dropped before the read") << false;
}

// The device-value reply of a second open must not come from the page cache.
void TestSimulator::driveRepliesAreReadPastTheCache()
{
#if CHANNELS_READY
    REQUIRE_DRIVES();
    QFETCH(bool, directIo);
    SimDevice device;
    device.setMask(kMask);
    SimEnvironment machine;
    // directIo chooses between reading with O_DIRECT and dropping the cache before a buffered
    // read.
    platform::linuxConfig().directIo = directIo;
    QVERIFY2(machine.mountDrive(device, "DUMPER"), qPrintable(machine.errorString()));

    QVERIFY(openDevice());
    QCOMPARE(deviceState.deviceMask[0], kMask[0]);
    const SimMask other{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    // The mask changes between the two opens, so a second open that read cached pages would still
    // see the first mask.
    device.setMask(other);
    QVERIFY(openDevice());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(deviceState.deviceMask), 8),
             QByteArray(reinterpret_cast<const char *>(other.data()), 8));
    // Each open sends one mask sector.
    QCOMPARE(device.commandSectors().size(), 2);
#else
    QSKIP("the HID and drive channels are not in the tree yet");
#endif
}

void TestSimulator::firstRemovableDriveWins()
{
#if CHANNELS_READY
    REQUIRE_DRIVES();
    SimDevice fixed, first, second;
    fixed.setFirmwareId("QLX_MBD07_FW100");
    first.setFirmwareId("QLX_MBD07_FW401");
    second.setFirmwareId("QLX_MBD07_FW402");
    SimEnvironment machine;
    // The fixed drive comes first but is passed over. The first removable drive is used, and
    // neither the fixed drive nor the second removable one is ever read.
    QVERIFY(machine.mountDrive(fixed, "FIXED", SimEnvironment::DriveKind::Fixed));
    QVERIFY(machine.mountDrive(first, "FIRST"));
    QVERIFY(machine.mountDrive(second, "SECOND"));

    QVERIFY(openDevice());
    QCOMPARE(text(deviceState.deviceId), QString("QLX_MBD07_FW401"));
    QCOMPARE(text(deviceState.volumeLabel), QString("FIRST"));
    QVERIFY(fixed.driveReads().isEmpty());
    QVERIFY(second.driveReads().isEmpty());
#else
    QSKIP("the HID and drive channels are not in the tree yet");
#endif
}

void TestSimulator::noDeviceAtAll()
{
#if CHANNELS_READY
    SimEnvironment machine;
    machine.attachForeignHid(0x1234, 0x5678);
    // inBootMode is set beforehand, so the check shows that a failed openDevice clears it.
    deviceState.inBootMode = 1;
    QVERIFY(!openDevice());
    QCOMPARE(int(deviceState.useHid), 0);
    QCOMPARE(int(deviceState.inBootMode), 0);
#else
    QSKIP("the HID and drive channels are not in the tree yet");
#endif
}

// Supplies main() without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSimulator)
#include "test_simulator.moc"

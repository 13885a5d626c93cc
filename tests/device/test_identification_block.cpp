// The identification block read from bytes alone: what each field yields, and
// that no input, however short or odd, is read past its end. Each input lies in
// a buffer of exactly its size, so AddressSanitizer sees any over-read.

#include "device/identification_block.h"
#include "tests/support/bytes.h"

#include <QRandomGenerator>
#include <QtTest>

#include <vector>

namespace {

// Lays each field at its offset (id at 0, boot id at 256, value at 512, build at 1016) in 1024
// zero bytes; a field that runs past the end grows the array, so left(1024) cuts it back, e.g. an
// eight-byte build fills 1016 to 1023 exactly.
QByteArray blockWith(const QByteArray &id, const QByteArray &bootId = {}, const QByteArray &value = {},
                     const QByteArray &build = "402")
{
    QByteArray block(1024, '\0');
    block.replace(0, id.size(), id);
    block.replace(256, bootId.size(), bootId);
    block.replace(512, value.size(), value);
    block.replace(1016, build.size(), build);
    return block.left(1024);
}

IdentificationBlock parse(const QByteArray &input)
{
    // Copying into a vector of exactly the input's size leaves no slack after the last byte, so a
    // read one past the end is an out-of-bounds access that AddressSanitizer reports.
    const std::vector<uint8_t> exact(input.begin(), input.end());
    return parseIdentificationBlock(exact.data(), exact.size());
}

QByteArray valueOf(const IdentificationBlock &block)
{
    return QByteArray(reinterpret_cast<const char *>(block.deviceValue.data()), int(block.deviceValue.size()));
}

} // namespace

class TestIdentificationBlock : public QObject {
    Q_OBJECT
private slots:
    void fields_data();
    void fields();
    void shortInputStopsAtItsEnd_data();
    void shortInputStopsAtItsEnd();
    void anyBytesAreReadSafely();
};

void TestIdentificationBlock::fields_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("isDevice");
    QTest::addColumn<bool>("inBootMode");
    QTest::addColumn<QByteArray>("deviceId");
    QTest::addColumn<QByteArray>("bootId");   // empty: none
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("build");

    // Outside boot mode the parsed value is eight zero bytes even when the block holds a value at
    // 512, as the application row shows.
    const QByteArray none(8, '\0');
    const QByteArray value = bytesOf({1, 2, 3, 4, 5, 6, 7, 8});
    QTest::newRow("application") << blockWith("QLX_MBD07_FW402", {}, value) << true << false << QByteArray("QLX_MBD07_FW402")
                                 << QByteArray() << none << 402;
    QTest::newRow("bootloader id: the value is the block's")
        << blockWith("BOOT_QLX_M7_V002", "BOOT_QLX_M7_V002", value) << true << true << QByteArray("BOOT_QLX_M7_V002")
        << QByteArray("BOOT_QLX_M7_V002") << value << 402;
    // Only an upper-case "BOOT" prefix counts, so "boot_x" yields no boot id and no boot mode.
    QTest::newRow("lower-case boot id is none") << blockWith("QLX", "boot_x", value) << true << false << QByteArray("QLX")
                                                << QByteArray() << none << 402;
    // A first byte that is lower case, a digit or NUL marks the block as not the device; the empty
    // id leaves byte 0 as NUL.
    for (const char *first : {"qLX", "1LX", ""})
        QTest::newRow(qPrintable(QStringLiteral("first byte '%1': not the device").arg(first)))
            << blockWith(first) << false << false << QByteArray(first) << QByteArray() << none << 402;
    // Without a NUL the id runs on to the block's last byte, and no further.
    const QByteArray full(1024, 'Q');
    // All 1024 bytes are 'Q', so the build field holds no digits and reads as 0.
    QTest::newRow("id without a NUL") << full << true << false << full << QByteArray() << none << 0;
    // The build is read like a C integer: leading blanks and a sign are taken, digits follow, and
    // the first other byte ends it, giving -42.
    QTest::newRow("build: blanks, sign, digits, other bytes")
        << blockWith("QLX", {}, {}, " -42xyz") << true << false << QByteArray("QLX") << QByteArray() << none << -42;
    QTest::newRow("build: eight digits, the field's end") << blockWith("QLX", {}, {}, "40312345") << true << false
                                                         << QByteArray("QLX") << QByteArray() << none << 40312345;
}

void TestIdentificationBlock::fields()
{
    QFETCH(QByteArray, block);
    // Fetched by hand because hasBootId is checked against whether this column is empty, not
    // against a column of its own.
    QFETCH(QByteArray, bootId);
    const IdentificationBlock parsed = parse(block);
    QTEST(parsed.isDevice, "isDevice");
    QTEST(parsed.inBootMode, "inBootMode");
    QTEST(QByteArray::fromStdString(parsed.deviceId), "deviceId");
    QCOMPARE(parsed.hasBootId, !bootId.isEmpty());
    QCOMPARE(QByteArray::fromStdString(parsed.bootId), bootId);
    QTEST(valueOf(parsed), "value");
    QTEST(int(parsed.buildNumber), "build");
}

void TestIdentificationBlock::shortInputStopsAtItsEnd_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("deviceId");
    QTest::addColumn<bool>("hasBootId");
    QTest::addColumn<int>("build");
    QTest::newRow("nothing") << 0 << QByteArray() << false << 0;
    QTest::newRow("one byte") << 1 << QByteArray("Q") << false << 0;
    // At 258 bytes only "BO" of the boot id is present, so there is none.
    QTest::newRow("boot id cut") << 258 << QByteArray(200, 'Q') << false << 0;
    // The value spans 512 to 519; without byte 519 the boot id is refused as well.
    QTest::newRow("value cut") << 519 << QByteArray(200, 'Q') << false << 0;
    QTest::newRow("value whole") << 520 << QByteArray(200, 'Q') << true << 0;
    // 1018 bytes keep only "40" of the build field, which reads as 40.
    QTest::newRow("build cut to two digits") << 1018 << QByteArray(200, 'Q') << true << 40;
    // The 76 '7' bytes past 1024 are ignored, so the build stays 40312345.
    QTest::newRow("past the block counts not") << 1100 << QByteArray(200, 'Q') << true << 40312345;
}

void TestIdentificationBlock::shortInputStopsAtItsEnd()
{
    QFETCH(int, length);
    QByteArray input = blockWith(QByteArray(200, 'Q'), "BOOT_QLX_M7_V002", bytesOf({9, 9, 9, 9, 9, 9, 9, 9}), "40312345");
    input += QByteArray(76, '7');   // behind the block: never part of the build
    const IdentificationBlock parsed = parse(input.left(length));
    QTEST(QByteArray::fromStdString(parsed.deviceId), "deviceId");
    QTEST(parsed.hasBootId, "hasBootId");
    QTEST(int(parsed.buildNumber), "build");
}

void TestIdentificationBlock::anyBytesAreReadSafely()
{
    // Blocks of random bytes and lengths, biased towards the shapes that matter:
    // "BOOT" at 0 and 256, few NULs, digits in the build field.
    QRandomGenerator random(17);
    // The fixed seed makes every run draw the same 20000 inputs.
    for (int round = 0; round < 20000; ++round) {
        // Lengths from 0 to 1099 cover empty inputs, inputs cut inside each field and inputs
        // longer than the block.
        QByteArray input(int(random.bounded(1100)), '\0');
        for (char &byte : input)
            byte = char(random.bounded(8) == 0 ? 0 : random.bounded(256));
        for (int offset : {0, 256})
            if (random.bounded(2) && input.size() >= offset + 4)
                input.replace(offset, 4, "BOOT");
        const IdentificationBlock parsed = parse(input);
        const QByteArray block = input.left(1024);
        // These checks restate the rules from the fields tests for any input: the id is nonempty
        // exactly when the first byte is nonzero, and it holds no NUL.
        QVERIFY(!parsed.deviceId.empty() == (!block.isEmpty() && block[0] != 0));
        QVERIFY(parsed.deviceId.find('\0') == std::string::npos);
        QCOMPARE(QByteArray::fromStdString(parsed.deviceId), block.left(block.indexOf('\0') < 0 ? block.size() : block.indexOf('\0')));
        // A boot id needs the whole value, 520 bytes, plus "BOOT" at 256.
        QCOMPARE(parsed.hasBootId, block.size() >= 520 && block.mid(256, 4) == "BOOT");
        QVERIFY(parsed.hasBootId || parsed.bootId.empty());
    }
}

QTEST_MAIN(TestIdentificationBlock)
#include "test_identification_block.moc"

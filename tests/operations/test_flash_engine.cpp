// Flash through the flash engine: a scripted flash chip, real ROM files and
// the fake clock for the erase-status waits.

#include "operations/engine_timing.h"
#include "operations/flash_engine.h"
#include "scripted_cartridge.h"
#include "tests/support/chunk_events.h"
#include "tests/support/damaged_file.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kMiB = 1024 * 1024;

QString hex(uint32_t value)
{
    // Lowercase digits with no prefix, so callers add "0x" themselves and the text matches the
    // engine's events, e.g. 0x10020000 gives "10020000".
    return QString::number(value, 16);
}

// Expected events of a sector-by-sector erase: one erase write per 0x20000-byte sector at
// 0x10000000 plus the offset, each followed by a progress step. For 8 MiB that is 128 s announced,
// then 64 writes with progress 1 to 64 of 64.
QStringList sectorErase(uint32_t romLength)
{
    // The announced time is romLength / 65536 in whole seconds, truncated, so 32 KiB announces 0 s
    // and 0x20001 bytes announce 2 s.
    QStringList events{QStringLiteral("msg:Erase cartridge need about %1s").arg(romLength / 65536)};
    int number = 1;
    // The loop runs while the offset is below the length, so a partial last sector still gets its
    // write. The total passed to progress is truncated, though: 0x20001 bytes give two writes
    // against a total of 1, hence progress(2, 1).
    for (uint32_t offset = 0; offset < romLength; offset += 0x20000, ++number)
        events << "write(0x" + hex(0x10000000 + offset) + ",null,1)" << progress(number, int(romLength / 0x20000));
    return events;
}

// A whole-chip erase whose status shows 0xFF at status read `done` (of polls + 1).
QStringList chipErase(uint32_t capacity, int polls)
{
    // capacity >> 16 is both the seconds announced and the number of further status reads allowed:
    // 32 MiB gives 512, 0x30000 gives 3 and 0x8000 gives 0.
    const int budget = int(capacity >> 16);
    // The erase command is a write at 0 with no data. It is followed by the announcement, a
    // progress start and the first 1024-byte status read at 0x10000000, which comes before any
    // poll.
    QStringList events{"write(0x0,null,1)", QStringLiteral("msg:Erase cartridge need about %1s").arg(budget),
                       progress(0, 1), "read(0x10000000,data,1024)"};
    // Each further poll adds one progress step against the budget and another status read; polls =
    // 0 leaves only the first read.
    for (int i = 1; i <= polls; ++i)
        events << progress(i, budget) << "read(0x10000000,data,1024)";
    return events;
}

// Tail of a failed run: the error line, full progress and error:0, where success ends with
// error:1.
QStringList errorsEnd(const QString &line)
{
    return {line, progress(1, 1), "error:0"};
}

} // namespace

// Runs the flash engine synchronously against the scripted cartridge and compares the whole list
// of recorded events. Any extra, missing or reordered call, message or progress step therefore
// fails a row.
class FlashEngineTest : public QObject {
    Q_OBJECT

private:
    // The start line shows the name escaped: the '&' in the folder proves it.
    QTemporaryDir dir{QDir::tempPath() + "/flash&rom-XXXXXX"};

    // Aborts the whole run if the file cannot be written, since every comparison depends on its
    // contents.
    QString romFile(const QByteArray &bytes, const QString &name = QStringLiteral("rom.bin"))
    {
        const QString path = dir.filePath(name);
        if (!writeFile(path, bytes))
            qFatal("cannot write the ROM file");
        return path;
    }

    // Everything a run says up to the erase.
    QStringList upToErase(const QString &path, int capacity, int romLength)
    {
        // Exactly eight events, matched by events.mid(0, 8) in eraseChoice. romLength is the size
        // the engine reports having read, which fileLongerThanCapacity sets to the capacity rather
        // than the file's size.
        return {"init",
                "ok:Check flash cartridge...",
                "write(0x0,null,0)",
                QStringLiteral("msg:Find %1 bytes flash cartridge.").arg(capacity),
                "ok:Start flash rom to cartridge from file:" + path.toHtmlEscaped(),
                "msg:Read rom file...",
                QStringLiteral("msg:Read rom (%1 Bytes)success.").arg(romLength),
                "ok:Erase flash cartridge..."};
    }

    // Events between a successful erase and the first chunk written.
    QStringList programmingStart() { return {"msg:Erase finish.", "msg:Flash rom data to cartridge...", progress(0, 1)}; }

    static QStringList between(const QStringList &events, const QString &from, const QString &to)
    {
        const int start = events.indexOf(from);
        const int end = events.indexOf(to, start);
        // Events strictly between the first `from` and the first `to` after it. When either is
        // absent the result is "<missing>", so the comparison fails with a readable value instead
        // of a wrong slice.
        return start < 0 || end < 0 ? QStringList{"<missing>"} : events.mid(start + 1, end - start - 1);
    }

private slots:
    // QtTest calls this before every test function and every data row, so no script, memory or
    // recorded events carry over between rows.
    void init() { cartridge.reset(); }

    // In these rows the engine erases sectors while the chip is above 16 MiB and twice the ROM
    // fits (32 MiB with 16 MiB). It erases the whole chip once the ROM is a byte larger, or when
    // the chip is exactly 16 MiB.
    void eraseChoice_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("romLength");
        QTest::addColumn<QStringList>("erase");

        QTest::newRow("32 MiB, 8 MiB ROM: 64 sectors, 128 s") << 32 * kMiB << 8 * kMiB << sectorErase(8 * kMiB);
        QTest::newRow("32 MiB, 16 MiB ROM: twice the ROM fits, sectors")
            << 32 * kMiB << 16 * kMiB << sectorErase(16 * kMiB);
        QTest::newRow("32 MiB, 16 MiB + 1: whole chip") << 32 * kMiB << 16 * kMiB + 1 << chipErase(32 * kMiB, 0);
        QTest::newRow("32 MiB, 20 MiB ROM: whole chip, 512 s") << 32 * kMiB << 20 * kMiB << chipErase(32 * kMiB, 0);
        // 16 MiB >> 16 gives the 256 s; even a 32 KiB ROM gets the whole-chip erase on this chip.
        QTest::newRow("exactly 16 MiB: whole chip, 256 s") << 16 * kMiB << 32 * 1024 << chipErase(16 * kMiB, 0);
        QTest::newRow("16 MiB + one sector: sectors")
            << 16 * kMiB + 0x20000 << 32 * 1024 << sectorErase(32 * 1024);
        // 32 KiB / 65536 and 32 KiB / 0x20000 are both 0, so the single sector write reports
        // progress 1 of 0.
        QTest::newRow("32 KiB ROM: one sector, 0 s, progress 1 of 0")
            << 32 * kMiB << 32 * 1024 << QStringList{"msg:Erase cartridge need about 0s", "write(0x10000000,null,1)",
                                                     progress(1, 0)};
        QTest::newRow("one sector and a byte: progress passes the maximum")
            << 32 * kMiB << 0x20001
            << QStringList{"msg:Erase cartridge need about 2s", "write(0x10000000,null,1)", progress(1, 1),
                           "write(0x10020000,null,1)", progress(2, 1)};
    }

    void eraseChoice()
    {
        QFETCH(int, capacity);
        QFETCH(int, romLength);
        QFETCH(QStringList, erase);
        fake_clock::Installed clock;
        // These rows are about the erase, with ROMs of up to 20 MiB on chips of
        // up to 32: a constant fill is cheap to make and compare, the chip's
        // memory grows only as far as it is programmed, and programAndReadBack
        // checks where each byte lands.
        const QByteArray rom(romLength, char(0xA5));
        CartridgeScript script;
        // In the other tests initResult equals the chunk length of the expected writes.
        script.initResult = 8 * kMiB;
        script.capacity = capacity;
        cartridge.reset(script);
        const QString path = romFile(rom);

        DirectRun direct;
        // A verify value of 0 leaves out the read-back, so the run ends right after programming.
        runFlashEngine({path, 0, scriptInit, scriptRead, scriptWrite}, direct.context);

        const QStringList events = cartridge.events();
        QCOMPARE(events.mid(0, 8), upToErase(path, capacity, romLength));
        // Only the erase slice is row-specific; the writes that follow depend on the chunking and
        // are not compared here.
        QCOMPARE(between(events, "ok:Erase flash cartridge...", "msg:Erase finish."), erase);
        // Every row must still end with the success tail, so the erase choice never cuts the run
        // short.
        QCOMPARE(events.mid(events.size() - 3), (QStringList{"msg:[tr]Flash finished.", progress(1, 1), "error:1"}));
        QVERIFY(cartridge.script.memory.startsWith(rom));
    }

    void chipErasePolls_data()
    {
        QTest::addColumn<int>("capacity");
        // erasedAtRead is the status read, counted from 1, at which the chip reports erased, and
        // -1 never does. polls is how many reads after the first the run is expected to make.
        QTest::addColumn<int>("erasedAtRead");
        QTest::addColumn<int>("polls");
        QTest::addColumn<bool>("erased");

        // 0x30000 >> 16 gives a budget of 3, so reads 1 to 4 may show the erase done and read 5
        // lies beyond it.
        QTest::newRow("done at the first read") << 0x30000 << 1 << 0 << true;
        QTest::newRow("done at the last allowed poll") << 0x30000 << 4 << 3 << true;
        QTest::newRow("never done: budget spent") << 0x30000 << -1 << 3 << false;
        QTest::newRow("done one poll too late") << 0x30000 << 5 << 3 << false;
        // 0x8000 >> 16 is 0, so only the first status read counts and a second one is never made.
        QTest::newRow("budget 0, done at once") << 0x8000 << 1 << 0 << true;
        QTest::newRow("budget 0, not done at once") << 0x8000 << 2 << 0 << false;
    }

    void chipErasePolls()
    {
        QFETCH(int, capacity);
        QFETCH(int, erasedAtRead);
        QFETCH(int, polls);
        QFETCH(bool, erased);
        fake_clock::Installed clock;
        CartridgeScript script;
        script.initResult = 0x100;
        script.capacity = capacity;
        script.statusReadsUntilErased = erasedAtRead;
        cartridge.reset(script);
        // A 0x100-byte ROM equals initResult, so programming is a single chunk.
        const QString path = romFile(patternBytes(0x100));

        DirectRun direct;
        runFlashEngine({path, 0, scriptInit, scriptRead, scriptWrite}, direct.context);

        // On success the run goes on from the erase into programming; on failure nothing is
        // programmed.
        QStringList expected = upToErase(path, capacity, 0x100) + chipErase(uint32_t(capacity), polls);
        if (erased)
            expected << programmingStart() << chunkLoop("write", 0x100, 0x100) << "msg:[tr]Flash finished."
                     << progress(1, 1) << "error:1";
        else
            expected << errorsEnd("err:[tr]Erase flash cartridge error.");
        QCOMPARE(cartridge.events(), expected);
        // One second's wait before every status read.
        QCOMPARE(fake_clock::readings.load(), (polls + 1) * fake_clock::readingsPerWait(kEraseStatusWaitMs));
    }

    // A 0x40000-byte ROM on a 32 MiB chip takes two sectors and announces 4 s. Refusing the second
    // sector's erase write must end the run with "Erase error." before any programming.
    void sectorEraseRefused()
    {
        CartridgeScript script;
        script.initResult = 0x1000;
        script.capacity = 32 * kMiB;
        script.refusedCalls = {"write(0x10020000,null,1)"};
        cartridge.reset(script);
        const QString path = romFile(patternBytes(0x40000));

        DirectRun direct;
        runFlashEngine({path, 1, scriptInit, scriptRead, scriptWrite}, direct.context);

        const QStringList expected = upToErase(path, 32 * kMiB, 0x40000)
                                     + QStringList{"msg:Erase cartridge need about 4s", "write(0x10000000,null,1)",
                                                   progress(1, 2), "write(0x10020000,null,1)"}
                                     + errorsEnd("err:[tr]Erase error.");
        QCOMPARE(cartridge.events(), expected);
    }

    // ROM of 0x7000 bytes in chunks of 0x3000 on a 64 KiB chip.
    void programAndReadBack_data()
    {
        QTest::addColumn<int>("verify");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QString>("stopOnCall");
        QTest::addColumn<QList<int>>("differAt");
        QTest::addColumn<QStringList>("tail");

        // Each chunk contributes two events, so mid(0, 4) covers the first two chunks. The ROM
        // splits into 0x3000, 0x3000 and a last chunk of 0x1000 (4096) bytes.
        const QStringList written = chunkLoop("write", 0x7000, 0x3000);
        const QStringList readBack = chunkLoop("read", 0x7000, 0x3000);
        const QStringList flashed = written + QStringList{"msg:[tr]Flash finished."};
        const QStringList checking{"ok:[tr]Check writen....", progress(0, 1)};
        const QStringList succeeded{progress(1, 1), "error:1"};
        const QStringList stopped{progress(1, 1), "error:0"};

        // Only verify 0 skips the check; -1 reads back just as 1 does.
        QTest::newRow("verify 0: no read-back") << 0 << QStringList() << QString() << QList<int>() << flashed + succeeded;
        QTest::newRow("verify -1: read-back, last chunk short")
            << -1 << QStringList() << QString() << QList<int>()
            << flashed + checking + readBack + QStringList{"msg:[tr]Check success."} + succeeded;
        // The differences at 0 and 0x6000 (24576) are each reported in decimal right after their
        // chunk is read. The read-back still goes on to the end before the failure tail.
        QTest::newRow("two chunks differ: every one reported")
            << 1 << QStringList() << QString() << QList<int>{0, 0x6000}
            << flashed + checking + readBack.mid(0, 2) + QStringList{"err:Check error : 0"} + readBack.mid(2, 4)
                   + QStringList{"err:Check error : 24576"} + errorsEnd("err:[tr]Check failure.");
        // The refused write stops programming at once and reports its offset in decimal, 0x3000
        // being 12288; no check follows.
        QTest::newRow("chunk at 0x3000 refused")
            << 1 << QStringList{"write(0x3000,data,12288)"} << QString() << QList<int>()
            << written.mid(0, 4) + errorsEnd("err:Flash error : 12288");
        QTest::newRow("stop while programming the second chunk")
            << 1 << QStringList() << "write(0x3000,data,12288)" << QList<int>() << written.mid(0, 4) + stopped;
        // When the same call both sets the stop flag and is refused, the run ends with the stopped
        // tail and no "Flash error" line.
        QTest::newRow("a stop wins over a refusal")
            << 1 << QStringList{"write(0x3000,data,12288)"} << "write(0x3000,data,12288)" << QList<int>()
            << written.mid(0, 4) + stopped;
        // Even after the last chunk, a stop suppresses "Flash finished." and reports error:0.
        QTest::newRow("stop while programming the last chunk")
            << 1 << QStringList() << "write(0x6000,data,4096)" << QList<int>() << written + stopped;
        // The difference at 0 is reported before the stop, which is set while that same chunk is
        // read, takes effect.
        QTest::newRow("stop in the read-back after a difference")
            << 1 << QStringList() << "read(0x0,data,12288)" << QList<int>{0}
            << flashed + checking + readBack.mid(0, 2) + QStringList{"err:Check error : 0"} + stopped;
    }

    void programAndReadBack()
    {
        QFETCH(int, verify);
        QFETCH(QStringList, refused);
        QFETCH(QString, stopOnCall);
        QFETCH(QList<int>, differAt);
        QFETCH(QStringList, tail);
        fake_clock::Installed clock;
        DirectRun direct;
        CartridgeScript script;
        script.initResult = 0x3000;
        script.capacity = 0x10000;
        script.refusedCalls = QSet<QString>(refused.begin(), refused.end());
        script.stopOnCall = stopOnCall;
        // The script sets the run's own stop flag while making the call named by stopOnCall.
        script.stopFlag = &direct.stopFlag;
        script.readBackDiffersAt = QSet<int32_t>(differAt.begin(), differAt.end());
        cartridge.reset(script);
        const QByteArray rom = patternBytes(0x7000);
        const QString path = romFile(rom);

        runFlashEngine({path, verify, scriptInit, scriptRead, scriptWrite}, direct.context);

        // A 64 KiB chip always gets the whole-chip erase here, and the expected events have the
        // status show done at the first read.
        QCOMPARE(cartridge.events(),
                 upToErase(path, 0x10000, 0x7000) + chipErase(0x10000, 0) + programmingStart() + tail);
        // Memory is checked whenever programming ran to the end, including the rows with read-back
        // differences, whose programmed memory must still match the ROM.
        if (refused.isEmpty() && stopOnCall.isEmpty())
            QCOMPARE(cartridge.script.memory.left(0x7000), rom);
    }

    // A Cancel during the erase lets it finish and stops after the first chunk.
    void stopDuringErase()
    {
        fake_clock::Installed clock;
        DirectRun direct;
        CartridgeScript script;
        script.initResult = 0x3000;
        script.capacity = 0x10000;
        // The stop flag is raised by the whole-chip erase command write(0x0,null,1), which is
        // distinct from the capacity probe write(0x0,null,0).
        script.stopOnCall = "write(0x0,null,1)";
        script.stopFlag = &direct.stopFlag;
        cartridge.reset(script);
        const QString path = romFile(patternBytes(0x7000));

        runFlashEngine({path, 1, scriptInit, scriptRead, scriptWrite}, direct.context);

        // mid(0, 2) is the first chunk's write and progress. Neither "Flash finished." nor a check
        // follows, even though verify is 1.
        const QStringList expected = upToErase(path, 0x10000, 0x7000) + chipErase(0x10000, 0) + programmingStart()
                                     + chunkLoop("write", 0x7000, 0x3000).mid(0, 2)
                                     + QStringList{progress(1, 1), "error:0"};
        QCOMPARE(cartridge.events(), expected);
    }

    void fileLongerThanCapacity()
    {
        fake_clock::Installed clock;
        CartridgeScript script;
        script.initResult = 0x8000;
        script.capacity = 0x8000;
        cartridge.reset(script);
        // 0x9000 bytes on a 0x8000 chip: the engine reads only as much as fits, reports 0x8000
        // bytes read and programs one 0x8000-byte chunk.
        const QByteArray rom = patternBytes(0x9000);
        const QString path = romFile(rom);

        DirectRun direct;
        runFlashEngine({path, -1, scriptInit, scriptRead, scriptWrite}, direct.context);

        const QStringList expected = upToErase(path, 0x8000, 0x8000) + chipErase(0x8000, 0) + programmingStart()
                                     + chunkLoop("write", 0x8000, 0x8000)
                                     + QStringList{"msg:[tr]Flash finished.", "ok:[tr]Check writen....", progress(0, 1)}
                                     + chunkLoop("read", 0x8000, 0x8000)
                                     + QStringList{"msg:[tr]Check success.", progress(1, 1), "error:1"};
        QCOMPARE(cartridge.events(), expected);
        // The whole memory equals the first 0x8000 bytes, so nothing past the capacity was
        // written.
        QCOMPARE(cartridge.script.memory, rom.left(0x8000));
    }

    void refusedBeforeErase_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("missingRoutine");
        QTest::addColumn<QStringList>("events");

        const QStringList untilRead{"init", "ok:Check flash cartridge...", "write(0x0,null,0)",
                                    "msg:Find 65536 bytes flash cartridge."};
        // With capacity 0 the run stops after the probe write, before the start line and before
        // any file is read.
        QTest::newRow("capacity 0")
            << "rom" << 0 << 0
            << QStringList{"init", "ok:Check flash cartridge...", "write(0x0,null,0)"}
                   + errorsEnd("err:[tr]Check flash cartridge error.");
        // These rows share the events up to the capacity message. The test body appends the start
        // line and the read failure, which name the path known only there.
        QTest::newRow("missing file") << "missing" << 0x10000 << 0 << untilRead;
        QTest::newRow("empty file") << "empty" << 0x10000 << 0 << untilRead;
        QTest::newRow("file whose read fails part way") << "damaged" << 0x10000 << 0 << untilRead;
        const QStringList notSupported = errorsEnd("err:[tr]Not support now.");
        // A missing routine is refused before any call, even init, leaving only the failure tail.
        QTest::newRow("no init") << "rom" << 0x10000 << 1 << notSupported;
        QTest::newRow("no write") << "rom" << 0x10000 << 2 << notSupported;
        QTest::newRow("no read: refused before anything is erased") << "rom" << 0x10000 << 3 << notSupported;
    }

    void refusedBeforeErase()
    {
        QFETCH(QString, file);
        QFETCH(int, capacity);
        QFETCH(int, missingRoutine);
        QFETCH(QStringList, events);
        CartridgeScript script;
        script.capacity = capacity;
        cartridge.reset(script);
        // Only the damaged row creates a file of 0x8000 bytes whose reads fail from 0x4000.
        std::unique_ptr<DamagedFile> damaged;
        if (file == "damaged") {
            damaged = std::make_unique<DamagedFile>(patternBytes(0x8000), 0x4000);
            REQUIRE_DAMAGED_FILE(*damaged);
        }
        const QString path = file == "rom"       ? romFile(patternBytes(16))
                             : file == "empty"   ? romFile(QByteArray(), "empty.bin")
                             : file == "damaged" ? damaged->path()
                                                 : dir.filePath("missing.bin");

        DirectRun direct;
        // missingRoutine 1, 2 and 3 null out init, write and read respectively; 0 passes all
        // three.
        runFlashEngine({path, 1, missingRoutine == 1 ? nullptr : scriptInit, missingRoutine == 3 ? nullptr : scriptRead,
                        missingRoutine == 2 ? nullptr : scriptWrite},
                       direct.context);

        // Every file problem, whether the file is missing, empty or partly unreadable, gives the
        // same "Read save file failure..." line.
        if (file != "rom")
            events << "ok:Start flash rom to cartridge from file:" + path.toHtmlEscaped() << "msg:Read rom file..."
                   << errorsEnd("err:Read save file failure...");
        QCOMPARE(cartridge.events(), events);
    }
};

QTEST_GUILESS_MAIN(FlashEngineTest)
#include "test_flash_engine.moc"

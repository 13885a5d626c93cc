// Write through the save-writing engine: a scripted save memory and real
// save files.

#include "operations/save_write_engine.h"
#include "scripted_cartridge.h"
#include "tests/support/chunk_events.h"
#include "tests/support/damaged_file.h"
#include "tests/support/files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Common tail of every run: final progress 1/1, then the result code, 1 for success and 0 for
// failure.
QStringList endsWith(int result)
{
    return {progress(1, 1), QStringLiteral("error:%1").arg(result)};
}

} // namespace

class SaveWriteEngineTest : public QObject {
    Q_OBJECT

private:
    // The directory name includes kMarkupInName, so every save path has to appear escaped in the
    // start line.
    QTemporaryDir dir{QDir::tempPath() + "/save" + kMarkupInName + "-XXXXXX"};

    // Every case writes its save file under the same fixed name; qFatal ends the whole test
    // program if the file cannot be created, since no case can proceed without it.
    QString saveFile(const QByteArray &bytes)
    {
        const QString path = dir.filePath("game.sav");
        if (!writeFile(path, bytes))
            qFatal("cannot write the save file");
        return path;
    }

    // Expected opening of every run that gets past the checks: init first, then the escaped start
    // line, then the message announcing that the file is about to be read.
    QStringList start(const QString &path)
    {
        return {"init", "ok:Start write save to cartridge from file:" + path.toHtmlEscaped(), "msg:Read save file..."};
    }

    // Lines expected once the file has been read, just before the first write chunk.
    QStringList fileRead()
    {
        return {"msg:Read save success...", "msg:Write save data to cartridge...", progress(0, 1)};
    }

private slots:
    void init() { cartridge.reset(); }

    void fileAgainstSize_data()
    {
        QTest::addColumn<int>("fileBytes");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("failsFrom");   // -1: a sound file
        QTest::addColumn<bool>("accepted");

        // The file may be longer than the size, with the extra bytes ignored, but never shorter.
        QTest::newRow("exactly the size") << 8192 << 8192 << -1 << true;
        QTest::newRow("100 bytes longer: the rest unused") << 8192 + 100 << 8192 << -1 << true;
        QTest::newRow("one byte short") << 8191 << 8192 << -1 << false;
        QTest::newRow("missing") << -1 << 8192 << -1 << false;
        // A size of 0 needs no file at all and still counts as accepted.
        QTest::newRow("size 0 needs no file") << -1 << 0 << -1 << true;
        // DamagedFile makes reads fail from the byte offset failsFrom. A failure inside the first
        // size bytes rejects the file, while one beyond them is never reached because only size
        // bytes are read.
        QTest::newRow("read fails inside the save") << 8192 << 8192 << 4096 << false;
        QTest::newRow("read would fail past the save") << 8192 + 100 << 8192 << 8192 << true;
    }

    void fileAgainstSize()
    {
        QFETCH(int, fileBytes);
        QFETCH(int, size);
        QFETCH(int, failsFrom);
        QFETCH(bool, accepted);
        const QByteArray save = patternBytes(qMax(fileBytes, 0), 3);
        std::unique_ptr<DamagedFile> damaged;
        if (failsFrom >= 0) {
            damaged = std::make_unique<DamagedFile>(save, failsFrom);
            REQUIRE_DAMAGED_FILE(*damaged);
        }
        // Picks the damaged file, a path that does not exist, or a real file holding the pattern.
        const QString path = damaged ? damaged->path() : fileBytes < 0 ? dir.filePath("missing.sav") : saveFile(save);
        CartridgeScript script;
        // init reports a chunk size of 3000, so the expected write and read loops use 3000.
        script.initResult = 3000;
        // The cartridge memory starts zeroed, so a rejected run can be checked as having written
        // nothing.
        script.memory = QByteArray(size, '\0');
        cartridge.reset(script);

        DirectRun direct;
        runSaveWriteEngine({path, size, -1, scriptInit, scriptRead, scriptWrite}, direct.context);

        QStringList expected = start(path);
        // An accepted run writes every chunk, reports finished, then reads everything back and
        // reports success. The verify argument of -1 here asks for that read-back.
        if (accepted)
            expected << fileRead() << chunkLoop("write", size, 3000) << "msg:[tr]Write finished."
                     << "ok:[tr]Check writen...." << progress(0, 1) << chunkLoop("read", size, 3000)
                     << "msg:[tr]Check success." << endsWith(1);
        else
            expected << "err:Read save file failure..." << endsWith(0);
        QCOMPARE(cartridge.events(), expected);
        // After an accepted run the memory holds the first size bytes of the file; after a
        // rejected run it is still all zero.
        QCOMPARE(cartridge.script.memory, accepted ? save.left(size) : QByteArray(size, '\0'));
    }

    // Save of 8192 bytes in chunks of 3000: writes of 3000, 3000 and 2192.
    void writeAndReadBack_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("verify");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("stopOnCall");
        QTest::addColumn<QList<int>>("differAt");
        QTest::addColumn<QStringList>("tail");

        const QStringList written = chunkLoop("write", 8192, 3000);
        const QStringList readBack = chunkLoop("read", 8192, 3000);
        const QStringList finished = written + QStringList{"msg:[tr]Write finished."};
        const QStringList checking{"ok:[tr]Check writen....", progress(0, 1)};

        // A verify value of 0 skips the read-back entirely.
        QTest::newRow("verify 0") << 3000 << 0 << QString() << QString() << QList<int>() << finished + endsWith(1);
        QTest::newRow("verify -1 reads back")
            << 3000 << -1 << QString() << QString() << QList<int>()
            << finished + checking + readBack + QStringList{"msg:[tr]Check success."} + endsWith(1);
        // readBackDiffersAt makes the read-back return different data for the chunks at 3000 and
        // 6000. Each mismatch is reported after that chunk's own entries, the loop carries on to
        // the end, and only then does the check fail with result 0.
        QTest::newRow("two chunks differ")
            << 3000 << 1 << QString() << QString() << QList<int>{3000, 6000}
            << finished + checking + readBack.mid(0, 4) + QStringList{"err:Check error : 3000"} + readBack.mid(4)
                   + QStringList{"err:Check error : 6000", "err:[tr]Check failure."} + endsWith(0);
        // Chunk 4096 gives two writes; refusing the one at 0x1000 reports the error with that
        // offset after its entries, skips the read-back and ends with 0.
        QTest::newRow("refused at 4096: no read-back")
            << 4096 << 1 << "write(0x1000,data,4096)" << QString() << QList<int>()
            << chunkLoop("write", 8192, 4096) + QStringList{"err:Write error : 4096"} + endsWith(0);
        // A stop set during the first write leaves only that call and its progress: no finished
        // line, result 0.
        QTest::newRow("stop after the first chunk")
            << 3000 << 1 << QString() << "write(0x0,data,3000)" << QList<int>() << written.mid(0, 2) + endsWith(0);
        // When the same call is both refused and stopped, the stop wins and no "Write error" line
        // is printed.
        QTest::newRow("stop wins over a refusal")
            << 3000 << 1 << "write(0x0,data,3000)" << "write(0x0,data,3000)" << QList<int>()
            << written.mid(0, 2) + endsWith(0);
        // A stop set during init still lets the first chunk be written, the same as in the reading
        // engine.
        QTest::newRow("stop during init: after the first chunk")
            << 3000 << 1 << QString() << "init" << QList<int>() << written.mid(0, 2) + endsWith(0);
        // A stop in the last read-back chunk at 6000 (0x1770) lists every read but prints neither
        // the success nor the failure line.
        QTest::newRow("stop in the last read-back chunk")
            << 3000 << 1 << QString() << "read(0x1770,data,2192)" << QList<int>()
            << finished + checking + readBack + endsWith(0);
    }

    void writeAndReadBack()
    {
        QFETCH(int, chunk);
        QFETCH(int, verify);
        QFETCH(QString, refused);
        QFETCH(QString, stopOnCall);
        QFETCH(QList<int>, differAt);
        QFETCH(QStringList, tail);
        DirectRun direct;
        CartridgeScript script;
        script.initResult = chunk;
        script.memory = QByteArray(8192, '\0');
        if (!refused.isEmpty())
            script.refusedCalls = {refused};
        script.stopOnCall = stopOnCall;
        script.stopFlag = &direct.stopFlag;
        script.readBackDiffersAt = QSet<int32_t>(differAt.begin(), differAt.end());
        cartridge.reset(script);
        const QString path = saveFile(patternBytes(8192, 5));

        runSaveWriteEngine({path, 8192, verify, scriptInit, scriptRead, scriptWrite}, direct.context);

        QCOMPARE(cartridge.events(), start(path) + fileRead() + tail);
    }

    void refusedBeforeWriting_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("verify");
        QTest::addColumn<int>("missingRoutine");
        QTest::addColumn<int>("initResult");
        QTest::addColumn<QStringList>("events");

        const QStringList notSupported = QStringList{"err:[tr]Not support now."} + endsWith(0);
        // missingRoutine selects which routine is left out: 0 keeps all three, 1 drops init, 2
        // drops write and 3 drops read.
        QTest::newRow("size -1") << -1 << 1 << 0 << 3000
                                 << QStringList{"init", "err:Invalid size : -1"} + endsWith(0);
        QTest::newRow("init refuses") << 16 << 1 << 0 << 0
                                      << QStringList{"init", "err:[tr]Device init error."} + endsWith(0);
        QTest::newRow("no init") << 16 << 1 << 1 << 3000 << notSupported;
        QTest::newRow("no write") << 16 << 1 << 2 << 3000 << notSupported;
        // The read routine is required only when a read-back is asked for, which here means verify
        // -1.
        QTest::newRow("no read, read-back asked") << 16 << -1 << 3 << 3000 << notSupported;
    }

    void refusedBeforeWriting()
    {
        QFETCH(int, size);
        QFETCH(int, verify);
        QFETCH(int, missingRoutine);
        QFETCH(int, initResult);
        QFETCH(QStringList, events);
        CartridgeScript script;
        script.initResult = initResult;
        cartridge.reset(script);

        DirectRun direct;
        runSaveWriteEngine({saveFile(patternBytes(16)), size, verify, missingRoutine == 1 ? nullptr : scriptInit,
                            missingRoutine == 3 ? nullptr : scriptRead, missingRoutine == 2 ? nullptr : scriptWrite},
                           direct.context);

        QCOMPARE(cartridge.events(), events);
    }

    // Without a read-back the record needs no read routine.
    void noReadRoutineWithoutReadBack()
    {
        CartridgeScript script;
        script.initResult = 8;
        cartridge.reset(script);
        const QString path = saveFile(patternBytes(16));
        DirectRun direct;
        runSaveWriteEngine({path, 16, 0, scriptInit, nullptr, scriptWrite}, direct.context);
        // init reports a chunk of 8, so the 16-byte save is written in two chunks and no read is
        // ever called.
        QCOMPARE(cartridge.events(), start(path) + fileRead() + chunkLoop("write", 16, 8)
                                         + QStringList{"msg:[tr]Write finished."} + endsWith(1));
    }
};

QTEST_GUILESS_MAIN(SaveWriteEngineTest)
#include "test_save_write_engine.moc"

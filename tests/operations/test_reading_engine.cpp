// Dump and Read through the reading engine, against a scripted cartridge and
// real files.

#include "operations/reading_engine.h"
#include "scripted_cartridge.h"
#include "tests/support/files.h"
#include "tests/support/held_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <zlib.h>

#include <memory>

namespace {

// Picks the text set handed to the engine, kDumpTexts for a dump and kSaveReadTexts for a save
// read, so one test body can check both operations.
const ReadingTexts &textsFor(bool dump)
{
    return dump ? kDumpTexts : kSaveReadTexts;
}

// The shown name is passed separately from the real path so a caller can supply the HTML-escaped
// form, as fileNameEscapedInLines does.
QString startLine(bool dump, const QString &shownName)
{
    return QStringLiteral("ok:") + (dump ? "Start dump rom to file:" : "Start read save to file:") + shownName;
}

QString finishedLine(bool dump)
{
    return dump ? QStringLiteral("msg:[tr]Dump finished.") : QStringLiteral("msg:[tr]Read finished.");
}

// Rebuilds the summary line expected after a successful run: the byte count in decimal and the
// zlib CRC-32 of exactly the bytes that should be in the file, printed with %lX so hex digits come
// out upper case. Seeding crc32 with 0 starts a fresh checksum.
QString savedLine(const QByteArray &bytes)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    return QString::asprintf("msg:Save file %d Bytes(CRC32:0x%lX)", int(bytes.size()), crc);
}

} // namespace

class ReadingEngineTest : public QObject {
    Q_OBJECT

private:
    // Every case writes into this one directory under its own file name; the directory and its
    // contents go away with the test object.
    QTemporaryDir dir;

    // Runs the engine synchronously on the DirectRun's context; the scripted cartridge records
    // each routine call and each reported line, and the cases compare that record.
    void run(const ReadingJob &job, bool dump, DirectRun &direct)
    {
        runReadingEngine(job, textsFor(dump), direct.context);
    }

private slots:
    // Resets the shared scripted cartridge before every test function so the script and events of
    // the previous case do not leak into the next.
    void init() { cartridge.reset(); }

    void chunksAndProgress_data()
    {
        QTest::addColumn<bool>("dump");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<QStringList>("transfer");

        // Each row lists the expected read calls with the progress reported after each one.
        // Progress advances by the full chunk even when the last read is short: size 10 with chunk
        // 4 reads 4, 4 and 2 bytes and reports 4, 8 and 12 out of 10.
        QTest::newRow("dump 10 by 4: last chunk short, progress passes 10")
            << true << 10 << 4
            << QStringList{"read(0x0,data,4)", progress(4, 10), "read(0x4,data,4)", progress(8, 10),
                           "read(0x8,data,2)", progress(12, 10)};
        QTest::newRow("read 8 by 4: whole chunks")
            << false << 8 << 4
            << QStringList{"read(0x0,data,4)", progress(4, 8), "read(0x4,data,4)", progress(8, 8)};
        // Size 3 below chunk 4: a single read of 3 bytes, yet progress still jumps by the whole
        // chunk to 4 out of 3.
        QTest::newRow("read 3 by 4: one short chunk")
            << false << 3 << 4 << QStringList{"read(0x0,data,3)", progress(4, 3)};
        QTest::newRow("dump 1 by 1") << true << 1 << 1 << QStringList{"read(0x0,data,1)", progress(1, 1)};
    }

    void chunksAndProgress()
    {
        QFETCH(bool, dump);
        QFETCH(int, size);
        QFETCH(int, chunk);
        QFETCH(QStringList, transfer);
        // The scripted memory is five bytes longer than the size, so any read past the size would
        // put extra bytes in the file and fail the comparison with rom.left(size).
        const QByteArray rom = patternBytes(size + 5);
        CartridgeScript script;
        // initResult is the chunk size init reports; the engine then uses it for every read.
        script.initResult = chunk;
        script.memory = rom;
        cartridge.reset(script);
        // The data tag in the file name keeps each row's output apart inside the shared directory.
        const QString path = dir.filePath(QStringLiteral("chunks-%1.bin").arg(QTest::currentDataTag()));

        DirectRun direct;
        run({path, size, scriptInit, scriptRead}, dump, direct);

        const QByteArray expected = rom.left(size);
        // Expected order: init, start line, progress 0/1, the row's transfer, finished line, saved
        // summary, final progress 1/1, then result 1 for success.
        QStringList events{"init", startLine(dump, path), progress(0, 1)};
        events << transfer << finishedLine(dump) << savedLine(expected) << progress(1, 1) << "error:1";
        QCOMPARE(cartridge.events(), events);
        QCOMPARE(fileContent(path), expected);
    }

    void crcShownInUpperCaseHex()
    {
        CartridgeScript script;
        script.memory = "123456789";
        cartridge.reset(script);
        DirectRun direct;
        run({dir.filePath("crc.bin"), 9, scriptInit, scriptRead}, true, direct);
        // The summary must show the checksum in upper-case hex digits.
        QVERIFY(cartridge.events().contains("msg:Save file 9 Bytes(CRC32:0xCBF43926)"));
    }

    // A routine that fills nothing leaves zeroes, never stale memory.
    void unfilledChunksAreZero()
    {
        DirectRun direct;
        const QString path = dir.filePath("unfilled.bin");
        // This read routine reports success without touching the buffer; the file must still hold
        // 4096 zero bytes, so the engine's buffer has to start zeroed for every chunk.
        auto silentRead = [](int32_t, unsigned char *, int32_t) -> int32_t { return 1; };
        run({path, 4096, scriptInit, silentRead}, true, direct);
        QCOMPARE(fileContent(path), QByteArray(4096, '\0'));
    }

    void refusedBeforeReading_data()
    {
        QTest::addColumn<bool>("withInit");
        QTest::addColumn<bool>("withRead");
        QTest::addColumn<int>("initResult");
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("events");

        // A missing routine is reported before anything is called, so "init" does not appear, and
        // the run ends with result 0.
        const QStringList notSupported{"err:[tr]Not support now.", progress(1, 1), "error:0"};
        QTest::newRow("no init") << false << true << 4 << 10 << notSupported;
        QTest::newRow("no read") << true << false << 4 << 10 << notSupported;
        QTest::newRow("init refuses")
            << true << true << 0 << 10 << QStringList{"init", "err:[tr]Device init error.", progress(1, 1), "error:0"};
        // init reporting a negative chunk size is treated the same as reporting 0.
        QTest::newRow("negative chunk counts as a refusal")
            << true << true << -4 << 10
            << QStringList{"init", "err:[tr]Device init error.", progress(1, 1), "error:0"};
        // The size is checked only after init has been called, so "init" comes before the
        // invalid-size error.
        QTest::newRow("size -1")
            << true << true << 4 << -1 << QStringList{"init", "err:Invalid size : -1", progress(1, 1), "error:0"};
    }

    void refusedBeforeReading()
    {
        QFETCH(bool, withInit);
        QFETCH(bool, withRead);
        QFETCH(int, initResult);
        QFETCH(int, size);
        QFETCH(QStringList, events);
        CartridgeScript script;
        script.initResult = initResult;
        cartridge.reset(script);
        const QString path = dir.filePath("refused.bin");

        DirectRun direct;
        run({path, size, withInit ? scriptInit : nullptr, withRead ? scriptRead : nullptr}, true, direct);

        QCOMPARE(cartridge.events(), events);
        // No refusal may create the output file.
        QVERIFY(!QFile::exists(path));
    }

    // Nothing to save is no saved file, and an existing file stays as it was.
    void sizeZeroWritesNothing()
    {
        const QString path = dir.filePath("zero.bin");
        // Pre-existing content that has to survive the run unchanged.
        QVERIFY(writeFile(path, "old save"));

        DirectRun direct;
        run({path, 0, scriptInit, scriptRead}, false, direct);

        // With size 0 the engine still calls init and prints the start and finished lines, but
        // then reports a write failure and ends with 0 instead of replacing the file with an empty
        // one.
        QCOMPARE(cartridge.events(), (QStringList{"init", startLine(false, path), progress(0, 1), finishedLine(false),
                                                  "err:Can not write file :" + path, progress(1, 1), "error:0"}));
        QCOMPARE(fileContent(path), QByteArray("old save"));
    }

    void stop_data()
    {
        QTest::addColumn<QString>("stopOnCall");
        QTest::addColumn<QStringList>("transfer");

        // Each row names the scripted call during which the stop flag is set. A stop set during
        // init still lets the first chunk through, because the flag only takes effect after a
        // chunk, here after progress 4/10.
        QTest::newRow("during init: after the first chunk") << "init" << QStringList{"read(0x0,data,4)", progress(4, 10)};
        QTest::newRow("during the second chunk")
            << "read(0x4,data,4)" << QStringList{"read(0x0,data,4)", progress(4, 10), "read(0x4,data,4)", progress(8, 10)};
        QTest::newRow("during the last chunk")
            << "read(0x8,data,2)"
            << QStringList{"read(0x0,data,4)", progress(4, 10), "read(0x4,data,4)", progress(8, 10),
                           "read(0x8,data,2)", progress(12, 10)};
    }

    void stop()
    {
        QFETCH(QString, stopOnCall);
        QFETCH(QStringList, transfer);
        DirectRun direct;
        CartridgeScript script;
        script.memory = patternBytes(10);
        script.stopOnCall = stopOnCall;
        script.stopFlag = &direct.stopFlag;
        cartridge.reset(script);
        const QString path = dir.filePath("stopped.bin");

        run({path, 10, scriptInit, scriptRead}, true, direct);

        QStringList events{"init", startLine(true, path), progress(0, 1)};
        // A stopped run prints neither the finished nor the saved line, ends with progress 1/1 and
        // result 0, and leaves no file.
        events << transfer << progress(1, 1) << "error:0";
        QCOMPARE(cartridge.events(), events);
        QVERIFY(!QFile::exists(path));
    }

    void stopFlagClearedAtStart()
    {
        CartridgeScript script;
        script.memory = patternBytes(10);
        cartridge.reset(script);
        DirectRun direct;
        // The flag is already set before the run; only if the engine clears it at start does the
        // run complete with error:1 rather than stopping after the first chunk.
        direct.stopFlag = 1;
        run({dir.filePath("cleared.bin"), 10, scriptInit, scriptRead}, true, direct);
        QCOMPARE(cartridge.events().last(), QStringLiteral("error:1"));
    }

    // A file that cannot be written whole fails the run and keeps the old one.
    void fileNotWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("locked by another program") << "locked.bin";
        QTest::newRow("a directory") << "folder";
        QTest::newRow("in a missing directory") << "missing/dump.bin";
    }

    void fileNotWritten()
    {
        QFETCH(QString, name);
        const QString path = dir.filePath(name);
        // holder stays null except in the locked case; it is released right after the run so the
        // old content can be read back.
        std::unique_ptr<HeldFile> holder;
        if (name == "folder") {
            QVERIFY(QDir(dir.path()).mkpath(name));
        } else if (name == "locked.bin") {
            QVERIFY(writeFile(path, "keep me"));
            holder = std::make_unique<HeldFile>(path);
            QVERIFY(holder->isHeld());
        }
        CartridgeScript script;
        script.memory = patternBytes(8);
        cartridge.reset(script);

        DirectRun direct;
        run({path, 8, scriptInit, scriptRead}, true, direct);
        holder.reset();

        const QStringList events = cartridge.events();
        // Only the last three events are compared, because the lines before them differ from row
        // to row.
        QCOMPARE(events.mid(events.size() - 3),
                 (QStringList{"err:Can not write file :" + path, progress(1, 1), "error:0"}));
        if (name == "locked.bin")
            QCOMPARE(fileContent(path), QByteArray("keep me"));
        // After the failure no file matching ".kelvo-*", hidden or not, may be left in the
        // directory.
        QCOMPARE(QDir(dir.path()).entryList(QStringList{".kelvo-*"}, QDir::Hidden | QDir::Files), QStringList());
    }

    // The user's name is text, not markup; the file itself gets the real name.
    void fileNameEscapedInLines()
    {
        // The temporary directory's own name contains '&', so escaping has to cover the whole path
        // and not just the file name.
        QTemporaryDir markup(QDir::tempPath() + "/x&y-XXXXXX");
        const QString path = markup.filePath("a" + kMarkupInName + "c.nes");
        // The expected shown form is Qt's HTML escaping of the full path, while the file itself is
        // written under the unescaped path.
        const QString shown = path.toHtmlEscaped();
        CartridgeScript script;
        script.memory = patternBytes(4);
        cartridge.reset(script);
        DirectRun direct;
        run({path, 4, scriptInit, scriptRead}, true, direct);
        // Index 1 is the start line, directly after init.
        QCOMPARE(cartridge.events().at(1), startLine(true, shown));
        QCOMPARE(fileContent(path), patternBytes(4));

        // Second run: a directory with the same kind of name makes the write fail, and the error
        // line must carry the escaped path as well.
        QVERIFY(QDir(markup.path()).mkdir("a" + kMarkupInName + "c.dir"));
        // Reset before the second run so that events() holds only its record.
        cartridge.reset(script);
        const QString folder = markup.filePath("a" + kMarkupInName + "c.dir");
        run({folder, 4, scriptInit, scriptRead}, true, direct);
        QVERIFY(cartridge.events().contains("err:Can not write file :" + folder.toHtmlEscaped()));
    }

    void fileNameLength_data()
    {
        QTest::addColumn<int>("units");
        QTest::addColumn<bool>("accepted");
        // Boundary of the accepted path length: 259 UTF-16 units still work, 260 are rejected.
        QTest::newRow("259 units") << 259 << true;
        QTest::newRow("260 units") << 260 << false;
    }

    void fileNameLength()
    {
        QFETCH(int, units);
        QFETCH(bool, accepted);
        const QString base = dir.path() + '/';
        // Pads with 'n' so the full path has exactly the requested number of UTF-16 units, which
        // is what QString::size counts.
        const QString path = base + QString(units - base.size(), QLatin1Char('n'));
        QCOMPARE(path.size(), units);
        CartridgeScript script;
        script.memory = patternBytes(4);
        cartridge.reset(script);

        DirectRun direct;
        run({path, 4, scriptInit, scriptRead}, false, direct);

        if (accepted) {
            QCOMPARE(cartridge.events().last(), QStringLiteral("error:1"));
            QCOMPARE(fileContent(path), patternBytes(4));
        } else {
            // A too-long name is rejected after init but before the start line, and nothing else
            // is reported.
            QCOMPARE(cartridge.events(),
                     (QStringList{"init", "err:File name too long :" + path, progress(1, 1), "error:0"}));
        }
    }
};

QTEST_GUILESS_MAIN(ReadingEngineTest)
#include "test_reading_engine.moc"

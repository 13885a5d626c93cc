// The five worker classes as the main window sees them: their meta-objects,
// Cancel, and runs on real threads with the signals as they arrive.

#include "operations/worker_threads.h"
#include "scripted_cartridge.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <type_traits>

// Checks the five worker thread classes the way the main window relies on them. Static asserts pin
// the field types, metaObject compares each class's own signals and slot with a fixed list, and
// canceledSetsTheFlag invokes the slot by name. For runs, prepare fills a worker's fields and
// resets the shared scripted cartridge, then the worker runs on its own thread. DirectRecorder
// writes each signal into the cartridge's log at the moment of emission, interleaved with the
// routine calls, while QueuedRecorder collects the same signals after they are queued into the
// test thread.
static_assert(std::is_same_v<decltype(DumpThread::stopFlag), std::atomic<int32_t>>);
static_assert(std::is_same_v<decltype(UpdateThread::stopFlag), std::atomic<int32_t>>);
static_assert(std::is_same_v<decltype(FlashThread::verify), int32_t>);
static_assert(std::is_same_v<decltype(SRAMThread::write), TransferRoutine>);
static_assert(std::is_same_v<decltype(ReadThread::init), InitRoutine>);

namespace {

// Any name but the first four falls through to UpdateThread, so a misspelled name would quietly
// test that class; worker and stopFlagOf below follow the same pattern.
const QMetaObject *metaObjectOf(const QString &name)
{
    if (name == "DumpThread")
        return &DumpThread::staticMetaObject;
    if (name == "ReadThread")
        return &ReadThread::staticMetaObject;
    if (name == "FlashThread")
        return &FlashThread::staticMetaObject;
    if (name == "SRAMThread")
        return &SRAMThread::staticMetaObject;
    return &UpdateThread::staticMetaObject;
}

// Records the signals where they are emitted, in order with the routine calls.
class DirectRecorder : public QObject {
    Q_OBJECT
public:
    // Starts true and is cleared when a signal is delivered on the recorder's own thread, the test
    // thread; it is atomic because note writes it on the worker while the test reads it after
    // wait.
    std::atomic<bool> onWorkerThread{true};

    // DirectConnection runs each slot on the emitting worker thread at the moment of emission,
    // which is what lets the log hold signals and routine calls in one order.
    void listen(QThread *worker)
    {
        connect(worker, SIGNAL(msg(QString)), this, SLOT(msg(QString)), Qt::DirectConnection);
        connect(worker, SIGNAL(ok(QString)), this, SLOT(ok(QString)), Qt::DirectConnection);
        connect(worker, SIGNAL(err(QString)), this, SLOT(err(QString)), Qt::DirectConnection);
        connect(worker, SIGNAL(set_progress(int, int)), this, SLOT(setProgress(int, int)), Qt::DirectConnection);
        connect(worker, SIGNAL(error(int)), this, SLOT(error(int)), Qt::DirectConnection);
    }

public slots:
    void msg(QString text) { note("msg:" + text); }
    void ok(QString text) { note("ok:" + text); }
    void err(QString text) { note("err:" + text); }
    void setProgress(int ile, int max) { note(progress(ile, max)); }
    void error(int err) { note(QStringLiteral("error:%1").arg(err)); }

private:
    // thread() is the thread the recorder was created on, so a delivery there means the signal did
    // not arrive on the worker; the entry goes into the same cartridge log the scripted routines
    // append to.
    void note(const QString &event)
    {
        if (QThread::currentThread() == thread())
            onWorkerThread = false;
        cartridge.record(event);
    }
};

// Receives the signals as the main window does: queued into this thread.
class QueuedRecorder : public QObject {
    Q_OBJECT
public:
    QStringList events;

    // With the default connection and the recorder living in the test thread, each emission from
    // the worker is posted as an event and reaches events only when the test thread processes
    // events.
    void listen(QThread *worker)
    {
        connect(worker, SIGNAL(msg(QString)), this, SLOT(msg(QString)));
        connect(worker, SIGNAL(ok(QString)), this, SLOT(ok(QString)));
        connect(worker, SIGNAL(err(QString)), this, SLOT(err(QString)));
        connect(worker, SIGNAL(set_progress(int, int)), this, SLOT(setProgress(int, int)));
        connect(worker, SIGNAL(error(int)), this, SLOT(error(int)));
    }

public slots:
    void msg(QString text) { events << "msg:" + text; }
    void ok(QString text) { events << "ok:" + text; }
    void err(QString text) { events << "err:" + text; }
    void setProgress(int ile, int max) { events << progress(ile, max); }
    void error(int err) { events << QStringLiteral("error:%1").arg(err); }
};

// Keeps the entries that contain a colon, the signal records such as "ok:...", and drops routine
// calls such as "init" or "read(0x0,data,4)", which the queued recorder never sees.
QStringList reportsOnly(const QStringList &events)
{
    QStringList reports;
    for (const QString &event : events) {
        if (event.contains(':'))
            reports << event;
    }
    return reports;
}

} // namespace

// One object of each worker lives as long as the test object and is reused by every test function,
// so each run depends on prepare or the test body setting the fields it needs.
class WorkerThreadsTest : public QObject {
    Q_OBJECT

private:
    // Holds the input and output files of all runs; QTemporaryDir removes it when the test object
    // is destroyed.
    QTemporaryDir dir;
    DumpThread dump;
    ReadThread read;
    FlashThread flash;
    SRAMThread sram;
    UpdateThread update;

    QThread *worker(const QString &name)
    {
        if (name == "DumpThread")
            return &dump;
        if (name == "ReadThread")
            return &read;
        if (name == "FlashThread")
            return &flash;
        if (name == "SRAMThread")
            return &sram;
        return &update;
    }

    // Returns a reference so a test can both arm the flag before a run and read what canceled or
    // the run left in it.
    std::atomic<int32_t> &stopFlagOf(const QString &name)
    {
        if (name == "DumpThread")
            return dump.stopFlag;
        if (name == "ReadThread")
            return read.stopFlag;
        if (name == "FlashThread")
            return flash.stopFlag;
        if (name == "SRAMThread")
            return sram.stopFlag;
        return update.stopFlag;
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        // A missing input file would make every expected event list wrong, so the test stops here.
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Fills the worker's fields for one small run and gives the events it must produce.
    QStringList prepare(const QString &name)
    {
        CartridgeScript script;
        script.initResult = 4;
        if (name == "DumpThread") {
            script.memory = "123456789A"; // its CRC-32 has seven hex digits
            cartridge.reset(script);
            dump.fileName = dir.filePath("dump.bin");
            // The expected list reads the 10 bytes as 4, 4 and 2 at offsets 0, 4 and 8, while
            // progress goes 4, 8, 12 against 10 and ends with 1 of 1.
            dump.size = 10;
            dump.init = scriptInit;
            dump.read = scriptRead;
            return {"init", "ok:Start dump rom to file:" + dump.fileName, progress(0, 1), "read(0x0,data,4)",
                    progress(4, 10), "read(0x4,data,4)", progress(8, 10), "read(0x8,data,2)", progress(12, 10),
                    "msg:Dump finished.", "msg:Save file 10 Bytes(CRC32:0x11FEF4F)", progress(1, 1), "error:1"};
        }
        if (name == "ReadThread") {
            script.memory = "save";
            cartridge.reset(script);
            read.fileName = dir.filePath("save.sav");
            read.size = 4;
            read.init = scriptInit;
            read.read = scriptRead;
            return {"init", "ok:Start read save to file:" + read.fileName, progress(0, 1), "read(0x0,data,4)",
                    progress(4, 4), "msg:Read finished.", "msg:Save file 4 Bytes(CRC32:0x55663ADE)", progress(1, 1),
                    "error:1"};
        }
        if (name == "FlashThread") {
            // 0x8000 is 32768, the size the expected "Find 32768 bytes flash cartridge." message
            // reports.
            script.capacity = 0x8000;
            cartridge.reset(script);
            flash.fileName = file("flash.bin", "ROM!");
            flash.verify = -1;
            flash.init = scriptInit;
            flash.read = scriptRead;
            flash.write = scriptWrite;
            return {"init", "ok:Check flash cartridge...", "write(0x0,null,0)", "msg:Find 32768 bytes flash cartridge.",
                    "ok:Start flash rom to cartridge from file:" + flash.fileName, "msg:Read rom file...",
                    "msg:Read rom (4 Bytes)success.", "ok:Erase flash cartridge...", "write(0x0,null,1)",
                    "msg:Erase cartridge need about 0s", progress(0, 1), "read(0x10000000,data,1024)",
                    "msg:Erase finish.", "msg:Flash rom data to cartridge...", progress(0, 1), "write(0x0,data,4)",
                    progress(4, 4), "msg:Flash finished.", "ok:Check writen....", progress(0, 1),
                    "read(0x0,data,4)", progress(4, 4), "msg:Check success.", progress(1, 1), "error:1"};
        }
        if (name == "SRAMThread") {
            cartridge.reset(script);
            sram.fileName = file("write.sav", "SAVEDATA");
            sram.size = 8;
            sram.verify = 0;
            sram.init = scriptInit;
            sram.read = scriptRead;
            sram.write = scriptWrite;
            return {"init", "ok:Start write save to cartridge from file:" + sram.fileName, "msg:Read save file...",
                    "msg:Read save success...", "msg:Write save data to cartridge...", progress(0, 1),
                    "write(0x0,data,4)", progress(4, 8), "write(0x4,data,4)", progress(8, 8), "msg:Write finished.",
                    progress(1, 1), "error:1"};
        }
        // For UpdateThread the script keeps the device out of boot mode after init and refuses the
        // erase call block(0x0,null,1), so the expected run ends with the two err messages and
        // error:0 instead of error:1.
        script.initResult = 1024;
        script.bootModeAfterInit = false;
        script.refusedCalls = {"block(0x0,null,1)"};
        cartridge.reset(script);
        update.init = scriptUpdateInit;
        update.block = scriptUpdateBlock;
        QStringList events{"updateInit", "ok:Start update firmware.", progress(0, 1),
                           "msg:Reboot device to bootloader mode..."};
        // Ten progress steps of 1, 3, ..., 19 out of 20 come between the reboot message and the
        // first block call.
        for (int k = 1; k <= 10; ++k)
            events << progress(2 * k - 1, 20);
        return events + QStringList{progress(1, 1), "block(0x0,null,0)", "msg:Successfully entered boot mode.",
                                    "ok:Erasing...", progress(0, 1), "block(0x0,null,1)", "err:Erase failed.",
                                    "err:Please try again.", progress(1, 1), "error:0"};
    }

    static QStringList workers_()
    {
        return {"DumpThread", "ReadThread", "FlashThread", "SRAMThread", "UpdateThread"};
    }

    // Adds one data row per worker, named after its class, for each test whose _data slot calls
    // it.
    void eachWorker()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : workers_())
            QTest::newRow(qPrintable(name)) << name;
    }

private slots:
    void metaObject_data() { eachWorker(); }

    // The window connects by these signatures; a renamed signal or parameter shows here.
    void metaObject()
    {
        QFETCH(QString, name);
        const QMetaObject *meta = metaObjectOf(name);
        // The offset differences count only what the class itself declares, leaving out QThread's
        // inherited class info, properties and enumerators.
        QCOMPARE(QString::fromLatin1(meta->className()), name);
        QCOMPARE(meta->superClass(), &QThread::staticMetaObject);
        QCOMPARE(meta->classInfoCount() - meta->classInfoOffset(), 0);
        QCOMPARE(meta->propertyCount() - meta->propertyOffset(), 0);
        QCOMPARE(meta->enumeratorCount() - meta->enumeratorOffset(), 0);
        QCOMPARE(meta->constructorCount(), 0);

        // Listed in declaration order as the meta-object indexes them; the QString signals have an
        // unnamed parameter, which parameterNames reports as one empty byte array.
        const struct {
            QMetaMethod::MethodType type;
            const char *signature;
            QList<QByteArray> parameters;
        } expected[] = {{QMetaMethod::Signal, "msg(QString)", {QByteArray()}},
                        {QMetaMethod::Signal, "ok(QString)", {QByteArray()}},
                        {QMetaMethod::Signal, "err(QString)", {QByteArray()}},
                        {QMetaMethod::Signal, "set_progress(int,int)", {"ile", "max"}},
                        {QMetaMethod::Signal, "error(int)", {"err"}},
                        {QMetaMethod::Slot, "canceled()", {}}};
        // Exactly six own methods: any extra signal or slot fails here before the per-method
        // checks.
        QCOMPARE(meta->methodCount() - meta->methodOffset(), 6);
        for (int i = 0; i < 6; ++i) {
            const QMetaMethod method = meta->method(meta->methodOffset() + i);
            QCOMPARE(method.methodType(), expected[i].type);
            QCOMPARE(method.access(), QMetaMethod::Public);
            QCOMPARE(method.methodSignature(), QByteArray(expected[i].signature));
            QCOMPARE(method.parameterNames(), expected[i].parameters);
            QCOMPARE(method.returnType(), int(QMetaType::Void));
        }
    }

    // A default-constructed worker has no parent, an empty file name and is not running;
    // SRAMThread is checked as a temporary.
    void construction()
    {
        const DumpThread fresh;
        QCOMPARE(fresh.parent(), nullptr);
        QVERIFY(fresh.fileName.isEmpty());
        QVERIFY(!fresh.isRunning());
        QVERIFY(SRAMThread().fileName.isEmpty());
    }

    void canceledSetsTheFlag_data() { eachWorker(); }

    void canceledSetsTheFlag()
    {
        QFETCH(QString, name);
        // Cleared first so the 1 read afterwards can only have come from the slot.
        stopFlagOf(name) = 0;
        // The worker is not running and was created on this thread, so invokeMethod with the
        // default connection calls the slot directly and the flag is set when it returns.
        QVERIFY(QMetaObject::invokeMethod(worker(name), "canceled"));
        QCOMPARE(stopFlagOf(name).load(), 1);
    }

    // Each worker on its thread: routine calls and signals in order, signals
    // emitted on the worker, and the same order once queued into this thread.
    void runOnThread_data() { eachWorker(); }

    void runOnThread()
    {
        QFETCH(QString, name);
        fake_clock::Installed clock;
        QThread *thread = worker(name);
        const QStringList expected = prepare(name);
        DirectRecorder direct;
        direct.listen(thread);
        QueuedRecorder queued;
        queued.listen(thread);
        stopFlagOf(name) = 1; // an old Cancel: the run clears it first

        thread->start();
        // Waits up to 60 s, so a run that never ends fails the test instead of hanging it.
        QVERIFY(thread->wait(60000));
        // Delivers the signals the run posted to QueuedRecorder; all of them are queued by the
        // time wait returns.
        QCoreApplication::processEvents();
        // The recorders are locals while the workers outlive this function, so the connections
        // must go before the recorders are destroyed.
        thread->disconnect(&direct);
        thread->disconnect(&queued);

        QCOMPARE(cartridge.events(), expected);
        QVERIFY(direct.onWorkerThread);
        QCOMPARE(queued.events, reportsOnly(expected));
    }

    // Cancel from this thread while a chunk is read on the worker: the run stops
    // after that chunk; the idle workers' flags are set too and cleared by their next runs.
    void cancelFromTheGuiThread()
    {
        // The scripted read at 0x4 signals reached and then waits on resume, holding the worker
        // inside that chunk while the test cancels.
        QSemaphore reached;
        QSemaphore resume;
        CartridgeScript script;
        script.memory = "0123456789AB";
        script.pauseOnCall = "read(0x4,data,4)";
        script.reached = &reached;
        script.resume = &resume;
        cartridge.reset(script);
        dump.fileName = dir.filePath("cancelled.bin");
        dump.size = 12;
        dump.init = scriptInit;
        dump.read = scriptRead;
        DirectRecorder direct;
        direct.listen(&dump);

        dump.start();
        reached.acquire();
        // Cancels all five workers; only dump is running, and the others just keep the flag set.
        for (const QString &name : workers_())
            QMetaObject::invokeMethod(worker(name), "canceled");
        // Releasing the paused read lets its chunk finish, after which the run sees the flag and
        // stops.
        resume.release();
        QVERIFY(dump.wait(60000));
        dump.disconnect(&direct);

        // After the second chunk at 0x4 the run reports progress 8 of 12, then 1 of 1 and error:0,
        // with no third read and no finished or save messages.
        const QStringList expected{"init",           "ok:Start dump rom to file:" + dump.fileName,
                                   progress(0, 1),   "read(0x0,data,4)",
                                   progress(4, 12),  "read(0x4,data,4)",
                                   progress(8, 12),  progress(1, 1),
                                   "error:0"};
        QCOMPARE(cartridge.events(), expected);
        // The cancelled dump leaves no output file behind.
        QVERIFY(!QFile::exists(dump.fileName));

        fake_clock::Installed clock;
        for (const QString &name : workers_()) {
            // Each flag is still 1 from the cancel; the expected events from prepare describe a
            // full run, so they match only if the run clears the flag before working.
            QCOMPARE(stopFlagOf(name).load(), 1);
            const QStringList next = prepare(name);
            DirectRecorder again;
            again.listen(worker(name));
            worker(name)->start();
            QVERIFY(worker(name)->wait(60000));
            worker(name)->disconnect(&again);
            QCOMPARE(cartridge.events(), next);
        }
    }
};

QTEST_GUILESS_MAIN(WorkerThreadsTest)
#include "test_worker_threads.moc"

// The firmware update engine against a scripted device, with the ten-second
// reboot wait on the fake clock.

#include "device/device_state.h"
#include "operations/engine_timing.h"
#include "operations/update_engine.h"
#include "scripted_cartridge.h"
#include "tests/support/fake_clock.h"

#include <QtTest>

namespace {

// Expected text of a block call with no data pointer; operation 0 confirms boot mode, 1 erases,
// 1024 programs and 2 finishes.
QString blockCall(int offset, int operation)
{
    return callText("block", offset, nullptr, operation);
}

// Expected tail after a refused step: the phase's error, the retry hint, progress 1/1 and result
// 0.
QStringList failed(const char *line)
{
    return {QStringLiteral("err:[tr]") + line, "err:[tr]Please try again.", progress(1, 1), "error:0"};
}

// The whole run as the update's table of lines and progress values has it,
// cut at the refused call when there is one.
QStringList expectedRun(bool inBootloader, int count, const QString &refused)
{
    // Every run starts with update init and the start line.
    QStringList events{"updateInit", "ok:Start update firmware."};
    // Starting from the application, the device is rebooted: ten wait steps report progress 1, 3,
    // … 19 out of 20, then a block call with operation 0 confirms boot mode.
    if (!inBootloader) {
        events << progress(0, 1) << "msg:Reboot device to bootloader mode...";
        for (int k = 1; k <= 10; ++k)
            events << progress(2 * k - 1, 20);
        events << progress(1, 1) << blockCall(0, 0);
        if (refused == blockCall(0, 0))
            return events + failed("Failed to enter boot mode.");
        events << "msg:Successfully entered boot mode.";
    }
    // Two phases run in order, erase with operation 1 and programming with operation 1024, each
    // over blocks of 1024 bytes.
    const struct {
        const char *start, *line, *done, *failure;
        int operation;
    } phases[] = {{"ok:Erasing...", "msg:Erase ", "msg:Successfully erased.", "Erase failed.", 1},
                  {"ok:Updating...", "msg:Update ", "msg:Successfully updated.", "Update failed.", 1024}};
    for (const auto &phase : phases) {
        events << phase.start << progress(0, 1);
        QList<int> blocks;
        // The block count rounds up: count 2500 gives offsets 0, 1024 and 2048, which is three
        // blocks.
        for (int offset = 0; offset < count; offset += 1024)
            blocks << offset / 1024;
        // Programming writes the first block last.
        if (phase.operation == 1024)
            blocks.move(0, blocks.size() - 1);
        // Progress after each block is the step index out of count/1024 in integer division, so
        // 2500 gives a maximum of 2 and 1000 a maximum of 0.
        for (int step = 0; step < blocks.size(); ++step) {
            const int offset = blocks[step] * 1024;
            events << blockCall(offset, phase.operation);
            if (refused == blockCall(offset, phase.operation))
                return events + failed(phase.failure);
            events << phase.line + QString::number(blocks[step]) << progress(step, count / 1024);
        }
        events << progress(1, 1) << phase.done;
    }
    // After both phases a finish call with operation 2, final progress and success.
    return events << blockCall(0, 2) << progress(1, 1) << "error:1";
}

} // namespace

class UpdateEngineTest : public QObject {
    Q_OBJECT

private slots:
    void init() { cartridge.reset(); }

    void update_data()
    {
        QTest::addColumn<bool>("inBootloader");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("stopOnCall");

        // 37888 is 37 blocks of 1024 bytes.
        QTest::newRow("from the application: 37 blocks") << false << 37888 << QString() << QString();
        QTest::newRow("already in the bootloader: no wait") << true << 3072 << QString() << QString();
        QTest::newRow("count not a multiple of 1024: one more block") << true << 2500 << QString() << QString();
        QTest::newRow("count below 1024: one block, maximum 0") << false << 1000 << QString() << QString();
        QTest::newRow("bootloader not confirmed") << false << 3072 << blockCall(0, 0) << QString();
        QTest::newRow("erase fails at block 5: nothing programmed")
            << true << 8192 << blockCall(5 * 1024, 1) << QString();
        QTest::newRow("program fails at block 2") << false << 8192 << blockCall(2 * 1024, 1024) << QString();
        QTest::newRow("program fails at the first block, written last")
            << true << 8192 << blockCall(0, 1024) << QString();
        // A refused finish call is still a success: the expected run is built as if nothing had
        // been refused.
        QTest::newRow("refused finish is still a success") << true << 2048 << blockCall(0, 2) << QString();
        // Setting the stop flag while erasing block 1 does not shorten the run; the expected
        // events are the complete run.
        QTest::newRow("Cancel changes nothing") << false << 3072 << QString() << blockCall(1024, 1);
    }

    void update()
    {
        QFETCH(bool, inBootloader);
        QFETCH(int, count);
        QFETCH(QString, refused);
        QFETCH(QString, stopOnCall);
        fake_clock::Installed clock;
        DirectRun direct;
        CartridgeScript script;
        // initResult is the firmware byte count that update init reports.
        script.initResult = count;
        script.bootModeAfterInit = inBootloader;
        if (!refused.isEmpty())
            script.refusedCalls = {refused};
        script.stopOnCall = stopOnCall;
        script.stopFlag = &direct.stopFlag;
        cartridge.reset(script);
        // The flag the engine reads is the one that init leaves behind.
        deviceState.inBootMode = inBootloader ? 0 : 1;

        runUpdateEngine({scriptUpdateInit, scriptUpdateBlock}, direct.context);

        QCOMPARE(cartridge.events(), expectedRun(inBootloader, count, refused == blockCall(0, 2) ? QString() : refused));
        // Each of the kRebootWaitSteps waits reads the fake clock readingsPerWait times; a run
        // that starts in the bootloader never reads it.
        const int waits = inBootloader ? 0 : kRebootWaitSteps;
        QCOMPARE(fake_clock::readings.load(), waits * fake_clock::readingsPerWait(kRebootWaitStepMs));
    }

    // The same run written out, so the builder above cannot share a fault with the engine.
    void twoBlocksInTheBootloader()
    {
        CartridgeScript script;
        script.initResult = 2048;
        script.bootModeAfterInit = true;
        cartridge.reset(script);
        DirectRun direct;
        runUpdateEngine({scriptUpdateInit, scriptUpdateBlock}, direct.context);
        // Two blocks: erase runs 0 then 1, programming runs 1 then 0, each followed by its message
        // and progress out of 2.
        const QStringList expected{"updateInit", "ok:Start update firmware.", "ok:Erasing...", "progress:0/1",
                                   "block(0x0,null,1)", "msg:Erase 0", "progress:0/2", "block(0x400,null,1)",
                                   "msg:Erase 1", "progress:1/2", "progress:1/1", "msg:Successfully erased.",
                                   "ok:Updating...", "progress:0/1", "block(0x400,null,1024)", "msg:Update 1",
                                   "progress:0/2", "block(0x0,null,1024)", "msg:Update 0", "progress:1/2",
                                   "progress:1/1", "msg:Successfully updated.", "block(0x0,null,2)", "progress:1/1",
                                   "error:1"};
        QCOMPARE(cartridge.events(), expected);
    }

    void nothingToDo_data()
    {
        QTest::addColumn<bool>("withInit");
        QTest::addColumn<bool>("withBlock");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("events");

        // Count 0 is a success with a message and no block calls; a negative count ends after init
        // with result 0 and no message.
        QTest::newRow("count 0: nothing to update is a success")
            << true << true << 0
            << QStringList{"updateInit", "msg:[tr]No firmware to update or not need update.", progress(1, 1), "error:1"};
        QTest::newRow("count below 0: device not reached")
            << true << true << -1 << QStringList{"updateInit", progress(1, 1), "error:0"};
        // With either routine missing, nothing is called and only the "Not support now" failure is
        // reported.
        QTest::newRow("no init") << false << true << 3072
                                 << QStringList{"err:[tr]Not support now.", progress(1, 1), "error:0"};
        QTest::newRow("no block") << true << false << 3072
                                  << QStringList{"err:[tr]Not support now.", progress(1, 1), "error:0"};
    }

    void nothingToDo()
    {
        QFETCH(bool, withInit);
        QFETCH(bool, withBlock);
        QFETCH(int, count);
        QFETCH(QStringList, events);
        CartridgeScript script;
        script.initResult = count;
        cartridge.reset(script);
        DirectRun direct;
        runUpdateEngine({withInit ? scriptUpdateInit : nullptr, withBlock ? scriptUpdateBlock : nullptr},
                        direct.context);
        QCOMPARE(cartridge.events(), events);
    }
};

QTEST_GUILESS_MAIN(UpdateEngineTest)
#include "test_update_engine.moc"

// The operation requests with the file dialog answered here, the busy and idle
// states around a run, the result and progress slots, and closing the window
// while a run goes on. No device is attached: every run of the "FC" record
// ends refused or with nothing to do.

#include "app/close_question.h"
#include "app/dumper_table.h"
#include "app/file_dialogs.h"
#include "app/log_view.h"
#include "app/main_tab.h"
#include "app/settings.h"
#include "device/device_info.h"
#include "device/firmware_update.h"
#include "operations/worker_threads.h"
#include "tests/support/no_dumper_machine.h"
#include "tests/support/placeholder_updates.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

namespace {

// One file-dialog request as the hooks below receive it; `save` tells the save dialog from the
// open dialog, so each test can check which kind a request asked for.
struct DialogCall {
    bool save = false;
    QWidget *parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
};

// Shared by every test function and reset by init() before each one: the calls seen so far, the
// path every dialog returns, and an optional hook run during the dialog.
QList<DialogCall> dialogCalls;
QString dialogAnswer;
std::function<void()> onDialog;

// Records the call, runs onDialog while the request is still waiting on its dialog, and only then
// returns dialogAnswer. A test can therefore act at the moment a request is between its click and
// its run.
QString answerDialog(bool save, QWidget *parent, const QString &caption, const QString &directory,
                     const QString &filter)
{
    dialogCalls << DialogCall{save, parent, caption, directory, filter};
    if (onDialog)
        onDialog();
    return dialogAnswer;
}

QString answerSave(QWidget *p, const QString &c, const QString &d, const QString &f)
{
    return answerDialog(true, p, c, d, f);
}

QString answerOpen(QWidget *p, const QString &c, const QString &d, const QString &f)
{
    return answerDialog(false, p, c, d, f);
}

// Idle means all seven operation buttons and the console list are enabled and Cancel is disabled.
// isBusy is the exact mirror, so a half-switched window fails both checks rather than passing one.
bool isIdle(const MainTab &w)
{
    for (QPushButton *b : {w.infoButton, w.dumpButton, w.flashButton, w.readButton, w.writeButton,
                           w.updateButton, w.aboutButton}) {
        if (!b->isEnabled())
            return false;
    }
    return w.consoleList->isEnabled() && !w.cancelButton->isEnabled();
}

bool isBusy(const MainTab &w)
{
    for (QPushButton *b : {w.infoButton, w.dumpButton, w.flashButton, w.readButton, w.writeButton,
                           w.updateButton, w.aboutButton}) {
        if (b->isEnabled())
            return false;
    }
    return !w.consoleList->isEnabled() && w.cancelButton->isEnabled();
}

// The console's plain text split on newlines, so index 0 is the first line written since
// construction or the last clear().
QStringList logLines(const MainTab &w)
{
    return w.logConsole->toPlainText().split('\n');
}

// The four file-based requests. Write is served by sramThread, as workerOf and fileNameOf show.
enum Request { Dump, Flash, Read, Write };

QPushButton *buttonOf(const MainTab &w, Request request)
{
    switch (request) {
    case Dump: return w.dumpButton;
    case Flash: return w.flashButton;
    case Read: return w.readButton;
    case Write: return w.writeButton;
    }
    return nullptr;
}

QThread *workerOf(const MainTab &w, Request request)
{
    switch (request) {
    case Dump: return w.dumpThread;
    case Flash: return w.flashThread;
    case Read: return w.readThread;
    case Write: return w.sramThread;
    }
    return nullptr;
}

QString fileNameOf(const MainTab &w, Request request)
{
    switch (request) {
    case Dump: return w.dumpThread->fileName;
    case Flash: return w.flashThread->fileName;
    case Read: return w.readThread->fileName;
    case Write: return w.sramThread->fileName;
    }
    return {};
}

// The close question, answered here: what it asked and which button it got.
struct CloseQuestion {
    // Counts the times the question was shown, so a test can tell no question from one question.
    int asked = 0;
    QString text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
};
CloseQuestion closeQuestion;

// Installed as runCloseQuestion in initTestCase. It stores the main and informative text joined by
// a space, maps the default button to its standard value, and returns the preset answer instead of
// showing a box.
int answerCloseQuestion(QMessageBox &question)
{
    ++closeQuestion.asked;
    closeQuestion.text = question.text() + ' ' + question.informativeText();
    closeQuestion.defaultButton = question.standardButton(question.defaultButton());
    return closeQuestion.answer;
}

// Runs the request to its end: the window busy at once, idle again once the
// run's error() has arrived, and the thread finished.
void runToEnd(MainTab &w, QPushButton *button, QThread *worker)
{
    // The busy check runs right after the click, before any event is processed, so the switch to
    // busy must happen inside the click. QTRY_VERIFY then spins the event loop until the queued
    // end of the run makes the window idle. wait() and processEvents() make sure the thread has
    // stopped and any queued leftovers are delivered before the caller inspects state.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(isBusy(w));
    QTRY_VERIFY(isIdle(w));
    QVERIFY(worker->wait(5000));
    QCoreApplication::processEvents();
}

} // namespace

// Needed so Request can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Request)

class TestRequests : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void cancelledDialogChangesNothing_data();
    void cancelledDialogChangesNothing();
    void genericPanelRequests_data();
    void genericPanelRequests();
    void n64PanelGetters_data();
    void n64PanelGetters();
    void updateRequest();
    void infoWritesOnlyTheInfoLines();
    void infoWithoutRoutine();
    void printError_data();
    void printError();
    void setProgressEdges();
    void progressPaintsOncePerTurn();
    void setEnabledButtonsRoundTrip();
    void secondRequestRightAfterError();
    void closingWhileWorkerRuns_data();
    void closingWhileWorkerRuns();

private:
    // Built once for the whole run and checked for validity before any test; released in
    // cleanupTestCase.
    std::unique_ptr<NoDumperMachine> machine;
};

void TestRequests::initTestCase()
{
    machine = std::make_unique<NoDumperMachine>();
    QVERIFY2(machine->isValid(), qPrintable(machine->errorString()));
    // Routes the window's file dialogs and close question to the recording answers above, for
    // every test function.
    askSaveFileName = answerSave;
    askOpenFileName = answerOpen;
    runCloseQuestion = answerCloseQuestion;
}

void TestRequests::init()
{
    // Runs before each test function, so no recorded call, answer, hook or close answer leaks from
    // one test into the next.
    dialogCalls.clear();
    dialogAnswer.clear();
    onDialog = nullptr;
    closeQuestion = CloseQuestion{};
}

void TestRequests::cleanupTestCase()
{
    machine.reset();
}

void TestRequests::cancelledDialogChangesNothing_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("filter");
    // Dump and Read ask where to save, so save is true; Flash and Write ask for a file to open.
    QTest::newRow("Dump") << Dump << true << "Read ROM to..." << "NES Rom (*.nes);;All Rom (*.*)";
    QTest::newRow("Flash") << Flash << false << "Flash ROM from..." << "NES Rom (*.nes);;All Rom (*.*)";
    QTest::newRow("Read") << Read << true << "Read SAVE to..." << "NES save (*.sav);;All files (*.*)";
    QTest::newRow("Write") << Write << false << "Write SAVE from..." << "NES save (*.sav);;All files (*.*)";
}

void TestRequests::cancelledDialogChangesNothing()
{
    QFETCH(Request, request);
    QFETCH(bool, save);
    QFETCH(QString, caption);
    QFETCH(QString, filter);
    MainTab w(nullptr);
    // All four names are preset, so the test can see that the cancelled request left its own
    // worker's name unchanged.
    w.dumpThread->fileName = w.flashThread->fileName = w.readThread->fileName = w.sramThread->fileName =
        QStringLiteral("previous.bin");
    const QString logBefore = w.logConsole->toHtml();

    QTest::mouseClick(buttonOf(w, request), Qt::LeftButton);

    QCOMPARE(dialogCalls.size(), 1);
    QCOMPARE(dialogCalls[0].save, save);
    QCOMPARE(dialogCalls[0].parent, &w);
    QCOMPARE(dialogCalls[0].caption, caption);
    QCOMPARE(dialogCalls[0].directory, QStringLiteral("."));
    QCOMPARE(dialogCalls[0].filter, filter);
    QVERIFY(isIdle(w));
    QCOMPARE(w.logConsole->toHtml(), logBefore);
    QCOMPARE(fileNameOf(w, request), QStringLiteral("previous.bin"));
    QVERIFY(!workerOf(w, request)->isRunning());
}

void TestRequests::genericPanelRequests_data()
{
    QTest::addColumn<Request>("request");
    QTest::newRow("Dump") << Dump;
    QTest::newRow("Flash") << Flash;
    QTest::newRow("Read") << Read;
    QTest::newRow("Write") << Write;
}

void TestRequests::genericPanelRequests()
{
    QFETCH(Request, request);
    MainTab w(nullptr);
    // A temp path that the run must never create; the test's last check confirms it does not
    // exist.
    dialogAnswer = QDir::temp().filePath(QStringLiteral("never-written.bin"));
    // 99 is a sentinel; with the generic FC panel each request must overwrite it with -1.
    w.dumpThread->size = w.readThread->size = w.sramThread->size = 99;
    w.flashThread->verify = w.sramThread->verify = 99;
    // A non-default bar, so the test can see the result slot reset it to 0..1 with value 0.
    w.setProgress(3, 9);

    runToEnd(w, buttonOf(w, request), workerOf(w, request));

    QCOMPARE(fileNameOf(w, request), dialogAnswer);
    // The test compares the worker's routines with dumperTable[0], the record it calls fc, to
    // check the request took them from that entry.
    const DumperEntry &fc = dumperTable[0];
    switch (request) {
    case Dump:
        QCOMPARE(w.dumpThread->size, -1);
        QVERIFY(w.dumpThread->init == fc.romInit && w.dumpThread->read == fc.romRead);
        break;
    case Flash:
        QCOMPARE(w.flashThread->verify, -1);
        QVERIFY(w.flashThread->init == fc.flashInit && w.flashThread->read == fc.romRead
                && w.flashThread->write == fc.flashWrite);
        break;
    case Read:
        QCOMPARE(w.readThread->size, -1);
        QVERIFY(w.readThread->init == fc.saveInit && w.readThread->read == fc.saveRead);
        break;
    case Write:
        QCOMPARE(w.sramThread->size, -1);
        QCOMPARE(w.sramThread->verify, -1);
        QVERIFY(w.sramThread->init == fc.saveInit && w.sramThread->read == fc.saveRead
                && w.sramThread->write == fc.saveWrite);
        break;
    }

    // The "FC" init routines refuse: the run's own lines, then the result and
    // exactly one separator, last.
    const QStringList lines = logLines(w);
    QVERIFY2(lines.contains(QStringLiteral("Device init error.")), qPrintable(lines.join('|')));
    const QString html = w.logConsole->toHtml();
    // Exactly one separator per run, and it must come after the failure line, which itself follows
    // the init error.
    QCOMPARE(html.count(QStringLiteral("<hr")), 1);
    QVERIFY(html.lastIndexOf(QStringLiteral("&gt;Operation failure.")) < html.indexOf(QStringLiteral("<hr")));
    QVERIFY(html.indexOf(QStringLiteral("Device init error.")) < html.indexOf(QStringLiteral("&gt;Operation failure.")));
    QCOMPARE(w.progressBar->minimum(), 0);
    QCOMPARE(w.progressBar->maximum(), 1);
    QCOMPARE(w.progressBar->value(), 0);
    QVERIFY(!QFile::exists(dialogAnswer));
}

void TestRequests::n64PanelGetters_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("verify");
    // 262144 bytes is 2 Mbit / 8 and 32768 is 256 Kbit / 8, the values of the first rows of the
    // N64 boxes; verify follows verifyCheck1 as 0 or 1.
    QTest::newRow("Dump: ROM size") << Dump << false << 262144 << 0;
    QTest::newRow("Read: RAM size") << Read << false << 32768 << 0;
    QTest::newRow("Flash: verify off") << Flash << false << 0 << 0;
    QTest::newRow("Flash: verify on") << Flash << true << 0 << 1;
    QTest::newRow("Write: RAM size and verify") << Write << true << 32768 << 1;
}

void TestRequests::n64PanelGetters()
{
    QFETCH(Request, request);
    QFETCH(bool, tick);
    QFETCH(int, size);
    QFETCH(int, verify);
    MainTab w(nullptr);
    // Type 16 installs the N64 panel, whose getters the requests read instead of using -1.
    w.settingsPanel->setConsoleType(16);
    w.settingsPanel->verifyCheck1->setChecked(tick);
    dialogAnswer = QDir::temp().filePath(QStringLiteral("never-written.bin"));

    runToEnd(w, buttonOf(w, request), workerOf(w, request));

    switch (request) {
    case Dump: QCOMPARE(w.dumpThread->size, size); break;
    case Read: QCOMPARE(w.readThread->size, size); break;
    case Flash: QCOMPARE(w.flashThread->verify, verify); break;
    case Write:
        QCOMPARE(w.sramThread->size, size);
        QCOMPARE(w.sramThread->verify, verify);
        break;
    }
}

void TestRequests::updateRequest()
{
    REQUIRE_PLACEHOLDER_UPDATES();
    MainTab w(nullptr);
    // Cleared first, so the checks below prove the request itself installed fcUpdateInit and
    // fcUpdateBlock.
    w.updateThread->init = nullptr;
    w.updateThread->block = nullptr;
    runToEnd(w, w.updateButton, w.updateThread);
    // The update request opens no file dialog.
    QVERIFY(dialogCalls.isEmpty());
    QVERIFY(w.updateThread->init == fcUpdateInit);
    QVERIFY(w.updateThread->block == fcUpdateBlock);
    const QString html = w.logConsole->toHtml();
    QVERIFY2(html.contains(QStringLiteral("Open device error.")), qPrintable(w.logConsole->toPlainText()));
    QVERIFY(html.indexOf(QStringLiteral("Open device error.")) < html.indexOf(QStringLiteral("&gt;Operation failure.")));
    QCOMPARE(html.count(QStringLiteral("<hr")), 1);
}

void TestRequests::infoWritesOnlyTheInfoLines()
{
    MainTab w(nullptr);
    w.setProgress(2, 5);
    // No wait is needed after the click; the comment below gives the reason.
    QTest::mouseClick(w.infoButton, Qt::LeftButton);
    // Written on the GUI thread: in the view when the routine returns.
    const QStringList lines = logLines(w);
    QCOMPARE(lines.first(), QStringLiteral("Changed to FC"));
    QVERIFY2(lines.size() > 1 && lines[1].startsWith(QStringLiteral("Open device error.")),
             qPrintable(lines.join('|')));
    // Info writes no separator and no success line, because it does not go through the result
    // slot.
    QVERIFY(!w.logConsole->toHtml().contains(QStringLiteral("<hr")));
    QVERIFY(!w.logConsole->toPlainText().contains(QStringLiteral(">Success!")));
    QVERIFY(isIdle(w));
    // The bar keeps the 2 of 5 set before the click; info does not touch progress.
    QCOMPARE(w.progressBar->value(), 2);
    QCOMPARE(w.progressBar->maximum(), 5);
}

void TestRequests::infoWithoutRoutine()
{
    MainTab w(nullptr);
    // With no info routine, the click must still log the type line and then "Not support." in red.
    w.currentInfo = nullptr;
    QTest::mouseClick(w.infoButton, Qt::LeftButton);
    QCOMPARE(logLines(w), (QStringList{"Changed to FC", "Not support."}));
    QVERIFY(w.logConsole->toHtml().contains(QStringLiteral("color:#ff0000;\">Not support.")));
    QVERIFY(isIdle(w));
}

void TestRequests::printError_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("colour");
    // 1 gives a green success line, 0 a red failure line, and any other value gives no result line
    // but still a separator.
    QTest::newRow("success") << 1 << ">Success!" << "#00ff00";
    QTest::newRow("failure") << 0 << ">Operation failure." << "#ff0000";
    QTest::newRow("other") << 2 << "" << "";
}

void TestRequests::printError()
{
    QFETCH(int, result);
    QFETCH(QString, line);
    QFETCH(QString, colour);
    MainTab w(nullptr);
    // The window starts busy, so the final isIdle check shows that print_error itself restores the
    // buttons.
    w.setEnabledButtons(false);
    w.setProgress(4, 8);
    // Cleared so the separator count and the first log line come only from print_error.
    w.logConsole->clear();

    w.print_error(result);

    const QString html = w.logConsole->toHtml();
    QCOMPARE(html.count(QStringLiteral("<hr")), 1);
    if (line.isEmpty()) {
        QVERIFY(!html.contains(QStringLiteral("&gt;Success!")) && !html.contains(QStringLiteral("&gt;Operation failure.")));
    } else {
        QCOMPARE(logLines(w).first(), line);
        QVERIFY(html.contains(QStringLiteral("color:%1;\">%2").arg(colour, line.toHtmlEscaped())));
        QVERIFY(html.indexOf(line.toHtmlEscaped()) < html.indexOf(QStringLiteral("<hr")));
    }
    QCOMPARE(w.progressBar->minimum(), 0);
    QCOMPARE(w.progressBar->maximum(), 1);
    QCOMPARE(w.progressBar->value(), 0);
    QVERIFY(isIdle(w));
}

void TestRequests::setProgressEdges()
{
    MainTab w(nullptr);
    w.setProgress(3, 10);
    w.setProgress(5, 4);   // 5 is out of range; the old value 3 still fits
    QCOMPARE(w.progressBar->maximum(), 4);
    QCOMPARE(w.progressBar->value(), 3);

    w.setProgress(6, 10);
    w.setProgress(5, 4);   // the old value 6 no longer fits: no progress shown
    QCOMPARE(w.progressBar->maximum(), 4);
    // minimum() - 1 is the value QProgressBar reports after reset(), when it shows no progress.
    QCOMPARE(w.progressBar->value(), w.progressBar->minimum() - 1);

    w.setProgress(3, 0);   // a 0..0 range: the busy indicator
    QCOMPARE(w.progressBar->minimum(), 0);
    QCOMPARE(w.progressBar->maximum(), 0);
    // On a 0..0 range the value 3 is kept, although it lies outside the range.
    QCOMPARE(w.progressBar->value(), 3);
}

namespace {

// Counts Paint events on the watched widget and returns the base result, so painting goes on as
// normal.
class PaintCounter final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// A run's values arrive as queued calls, many in one turn of the event loop:
// the bar takes each at once and paints once.
void TestRequests::progressPaintsOncePerTurn()
{
    MainTab w(nullptr);
    // Shown and exposed so the bar can paint at all. The first processEvents flushes the initial
    // paints before counting starts.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    PaintCounter counter;
    w.progressBar->installEventFilter(&counter);
    // 37 direct calls with no event processing between them; each value must be readable at once.
    for (int block = 0; block < 37; ++block) {
        w.setProgress(block, 37);
        QCOMPARE(w.progressBar->value(), block);
    }
    // No paint happens during the calls themselves; the repaint is only scheduled. One turn of the
    // event loop paints once, and a second turn adds nothing.
    QCOMPARE(counter.paints, 0);
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 1);
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 1);
}

void TestRequests::setEnabledButtonsRoundTrip()
{
    MainTab w(nullptr);
    w.setEnabledButtons(false);
    QVERIFY(isBusy(w));
    QVERIFY(w.settingsPanel->isEnabled() && w.logConsole->isEnabled() && w.progressBar->isEnabled());
    // Calling by name through the meta-object checks that setEnabledButtons is invokable, as a
    // queued call from a worker would need.
    QVERIFY(QMetaObject::invokeMethod(&w, "setEnabledButtons", Q_ARG(bool, true)));
    QVERIFY(isIdle(w));

    // A second window goes busy and then takes a success result, so its widgets show the state
    // print_error leaves. This must match setEnabledButtons(true) on every button.
    MainTab other(nullptr);
    other.setEnabledButtons(false);
    other.print_error(1);
    // The arrays list the same seven buttons in the same order, so index i pairs a button with its
    // twin.
    for (int i = 0; i < 7; ++i) {
        QPushButton *const mine[] = {w.infoButton, w.dumpButton, w.flashButton, w.readButton,
                                     w.writeButton, w.updateButton, w.aboutButton};
        QPushButton *const theirs[] = {other.infoButton, other.dumpButton, other.flashButton, other.readButton,
                                       other.writeButton, other.updateButton, other.aboutButton};
        QCOMPARE(mine[i]->isEnabled(), theirs[i]->isEnabled());
    }
    QCOMPARE(w.consoleList->isEnabled(), other.consoleList->isEnabled());
    QCOMPARE(w.cancelButton->isEnabled(), other.cancelButton->isEnabled());
}

void TestRequests::secondRequestRightAfterError()
{
    // The first run is held inside its error() emission until the second
    // request's dialog has been answered, so the request comes while that run
    // has reported its end but not yet returned.
    MainTab w(nullptr);
    // Holds the first run inside its error() emission until the second request's dialog releases
    // it.
    QSemaphore releaseFirstRun;
    std::atomic<int> errors{0};
    // The direct connection runs the lambda on the worker thread, during the emission. fetch_add
    // returns the old count, so only the first error (count 0) blocks and the second passes
    // straight through.
    const QMetaObject::Connection hold = QObject::connect(w.dumpThread, &DumpThread::error, w.dumpThread,
                     [&](int) {
                         if (errors.fetch_add(1) == 0)
                             releaseFirstRun.acquire();
                     },
                     Qt::DirectConnection);
    // Runs even when a check fails early. It releases two permits so no run can stay blocked,
    // joins the thread, then disconnects the hold.
    const auto cleanUp = qScopeGuard([&] {
        releaseFirstRun.release(2);
        w.dumpThread->wait();
        QObject::disconnect(hold);
    });
    dialogAnswer = QDir::temp().filePath(QStringLiteral("never-written.bin"));

    QTest::mouseClick(w.dumpButton, Qt::LeftButton);
    // The window turns idle on the queued error() while the worker thread stays inside the held
    // emission, so it still reports running.
    QTRY_VERIFY(isIdle(w));
    QVERIFY(w.dumpThread->isRunning());

    // The first run is freed only while the second request sits in its dialog, which gives the
    // order the opening comment describes.
    onDialog = [&] { releaseFirstRun.release(); };
    QTest::mouseClick(w.dumpButton, Qt::LeftButton);
    QVERIFY(isBusy(w));
    // The second run must also report its end, and both failures and both separators must reach
    // the log.
    QTRY_COMPARE(errors.load(), 2);
    QTRY_VERIFY(isIdle(w));
    QVERIFY(w.dumpThread->wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(w.logConsole->toHtml().count(QStringLiteral("&gt;Operation failure.")), 2);
    QCOMPARE(w.logConsole->toHtml().count(QStringLiteral("<hr")), 2);
}

void TestRequests::closingWhileWorkerRuns_data()
{
    // An empty name means no worker is started, so closing should ask nothing.
    QTest::addColumn<QString>("running");   // the worker held running, or none
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("idle: no question") << "" << int(QMessageBox::Cancel) << true;
    QTest::newRow("update, refused") << "update" << int(QMessageBox::Cancel) << false;
    QTest::newRow("update, confirmed") << "update" << int(QMessageBox::Close) << true;
    QTest::newRow("dump, refused") << "dump" << int(QMessageBox::Cancel) << false;
    QTest::newRow("dump, confirmed") << "dump" << int(QMessageBox::Close) << true;
}

void TestRequests::closingWhileWorkerRuns()
{
    QFETCH(QString, running);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    // The answer the recorded close question will return.
    closeQuestion.answer = QMessageBox::StandardButton(answer);
    MainTab w(nullptr);
    w.show();

    // The run is held in its last signal, so its thread still runs while the
    // window is closed. Plain atomics, not Qt's semaphore: ThreadSanitizer
    // must see that the run has left the slot before the slot is freed.
    std::atomic<bool> held{false};
    std::atomic<bool> letGo{false};
    std::atomic<bool> left{false};
    // Runs on the worker thread inside the run's last signal. It marks itself held, polls until
    // letGo, then marks that it has left.
    auto hold = [&](int) {
        held = true;
        while (!letGo)
            QThread::msleep(1);
        left = true;
    };
    QThread *worker = nullptr;
    QMetaObject::Connection holding;
    // Starts the chosen worker through its button, with the hold on the worker's error(); the dump
    // path also needs a dialog answer.
    if (running == "update") {
        worker = w.updateThread;
        holding = QObject::connect(w.updateThread, &UpdateThread::error, w.updateThread, hold, Qt::DirectConnection);
        QTest::mouseClick(w.updateButton, Qt::LeftButton);
    } else if (running == "dump") {
        worker = w.dumpThread;
        holding = QObject::connect(w.dumpThread, &DumpThread::error, w.dumpThread, hold, Qt::DirectConnection);
        dialogAnswer = QDir::temp().filePath(QStringLiteral("never-written.bin"));
        QTest::mouseClick(w.dumpButton, Qt::LeftButton);
    }
    // The order matters: release the hold, wait until the worker has left the lambda, join the
    // thread, then disconnect. The atomics live on this stack frame and must outlive every use by
    // the worker.
    const auto cleanUp = qScopeGuard([&] {
        letGo = true;
        while (worker && !left)
            QThread::msleep(1);
        if (worker)
            worker->wait();
        QObject::disconnect(holding);
    });
    // Waits until the run is parked in the hold, or goes on at once when no worker was started.
    QTRY_VERIFY(held || !worker);

    // As in main: the event loop runs until the last window has closed.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    // The close runs inside exec(). A refused close exits with 1. An accepted close of the last
    // window quits the loop, which returns 0.
    QTimer::singleShot(0, &w, [&] {
        if (!w.close())
            QCoreApplication::exit(1);
    });
    const int loopResult = QApplication::exec();

    // The question is asked exactly once when a worker runs, and never otherwise. Its default is
    // Cancel, and only the update text mentions the bootloader.
    QCOMPARE(closeQuestion.asked, worker ? 1 : 0);
    if (worker) {
        QCOMPARE(closeQuestion.defaultButton, QMessageBox::Cancel);
        QCOMPARE(closeQuestion.text.contains(QStringLiteral("bootloader")), running == "update");
        // Closing does not stop the worker: it is still held running here.
        QVERIFY(worker->isRunning());
    }
    QCOMPARE(loopResult, closes ? 0 : 1);
    QCOMPARE(w.isVisible(), !closes);
}

QTEST_MAIN(TestRequests)
#include "test_requests.moc"

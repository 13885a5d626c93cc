// The main window as it stands right after construction, its console
// selection, its wiring to the workers and its destruction.

#include "app/dumper_table.h"
#include "app/log_view.h"
#include "app/main_tab.h"
#include "app/settings.h"
#include "device/device_info.h"
#include "operations/worker_threads.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// QIcon has no value comparison, so icons are compared as 64 by 64 ARGB32 images; the fixed size
// and format make a pixel comparison exact.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// All seven operation buttons, About included; Cancel is left out because it takes the opposite
// enabled state.
QList<QPushButton *> operationButtons(const MainTab &w)
{
    return {w.infoButton, w.dumpButton, w.flashButton, w.readButton, w.writeButton, w.updateButton, w.aboutButton};
}

// The five worker objects, checked to be parentless and idle after construction.
QList<QThread *> workers(const MainTab &w)
{
    return {w.dumpThread, w.readThread, w.flashThread, w.sramThread, w.updateThread};
}

QLayoutItem *itemOf(QLayout *layout, int index)
{
    return layout ? layout->itemAt(index) : nullptr;
}

} // namespace

// Covers MainTab from construction to destruction: the one-row console table, the initial widget
// state and layout tree, the exact slot list in the meta-object, set_new_dumper on valid and
// invalid rows, the 25 worker-signal connections, the Cancel fan-out and withdrawal of the log
// view on delete.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void consoleTable();
    void stateAfterConstruction();
    void logViewAppearance();
    void layoutTree();
    void metaObject();
    void reselectingCurrentRowWritesNothing();
    void selectionRebuildsAndClears();
    void rowsOutsideTheTableAreIgnored();
    void workerSignalsReachTheWindow();
    void cancelReachesEveryWorker();
    void destructionWithdrawsLogView();
};

void TestMainWindow::consoleTable()
{
    // A single FC row; the size checks on the fixed char arrays fail at compile time if the row
    // layout changes.
    static_assert(dumperTableSize == 1);
    static_assert(sizeof(DumperEntry::icon) == 20 && sizeof(DumperEntry::name) == 10
                  && sizeof(DumperEntry::tooltip) == 10);
    const DumperEntry &fc = dumperTable[0];
    QCOMPARE(fc.id, 0);
    QCOMPARE(fc.settingsType, 14);
    QCOMPARE(QString(fc.icon), QStringLiteral(":/images/fc.png"));
    QCOMPARE(QString(fc.name), QStringLiteral("FC"));
    QCOMPARE(QString(fc.tooltip), QString());
    // Filled by the static initialiser, before main.
    QCOMPARE(QString(fc.romFilter), QStringLiteral("NES Rom (*.nes);;All Rom (*.*)"));
    QCOMPARE(QString(fc.saveFilter), QStringLiteral("NES save (*.sav);;All files (*.*)"));
    QCOMPARE(fc.romFilter, nesRomFilter);
    QCOMPARE(fc.saveFilter, nesSaveFilter);
    QVERIFY(fc.info == fcInfo);
    // FC uses one init stub for ROM, save and flash, and one transfer stub for every read and
    // write; the update pair is only required to be set.
    QVERIFY(fc.romInit == fcInitStub && fc.saveInit == fcInitStub && fc.flashInit == fcInitStub);
    QVERIFY(fc.romRead == consoleStub && fc.saveRead == consoleStub && fc.saveWrite == consoleStub
            && fc.flashWrite == consoleStub);
    QVERIFY(fc.updateInit != nullptr && fc.updateBlock != nullptr);
}

void TestMainWindow::stateAfterConstruction()
{
    MainTab w(nullptr);

    // Construction selects row 0, and that selection writes exactly one green line announcing the
    // console.
    QCOMPARE(w.logConsole->toPlainText(), QStringLiteral("Changed to FC"));
    QCOMPARE(w.logConsole->document()->blockCount(), 1);
    QVERIFY(w.logConsole->toHtml().contains(QStringLiteral("color:#00ff00;")));

    QCOMPARE(iconImage(w.windowIcon()), iconImage(QIcon(QStringLiteral(":/images/fc.png"))));
    // The negative check keeps the image comparison from passing for any icon at all.
    QVERIFY(iconImage(w.windowIcon()) != iconImage(QIcon(QStringLiteral(":/images/dump.png"))));
    QVERIFY(w.windowTitle().isEmpty());

    QCOMPARE(w.consoleList->count(), 1);
    QListWidgetItem *fc = w.consoleList->item(0);
    QCOMPARE(fc->text(), QStringLiteral("FC"));
    QVERIFY(fc->toolTip().isEmpty());
    QCOMPARE(iconImage(fc->icon()), iconImage(QIcon(QStringLiteral(":/images/fc.png"))));
    QCOMPARE(w.consoleList->currentRow(), 0);
    QVERIFY(fc->isSelected());
    // The list is held narrow at 96 pixels, with 36 pixel icons.
    QCOMPARE(w.consoleList->maximumWidth(), 96);
    QCOMPARE(w.consoleList->iconSize(), QSize(36, 36));

    // The generic panel of settings type 14.
    QCOMPARE(w.settingsPanel->sysTypeLabel->text(), QStringLiteral("XXX XXXX:"));
    QCOMPARE(w.settingsPanel->verifyCheck2->text(), QStringLiteral("Verify."));
    // Settings type 14 installs none of the optional callbacks for ROM size, RAM size or verify.
    QVERIFY(!w.settingsPanel->getRomSize && !w.settingsPanel->getRamSize && !w.settingsPanel->getVerify);

    QVERIFY(w.currentInfo == fcInfo);
    QCOMPARE(w.currentConsole, 0);
    QCOMPARE(w.progressBar->minimum(), 0);
    // A range of 0 to 1 at value 0 is the idle bar; a run's set_progress replaces the maximum, and
    // error() sets it back to 1, as workerSignalsReachTheWindow shows.
    QCOMPARE(w.progressBar->maximum(), 1);
    QCOMPARE(w.progressBar->value(), 0);
    for (QPushButton *button : operationButtons(w))
        QVERIFY2(button->isEnabled(), qPrintable(button->text()));
    QVERIFY(w.consoleList->isEnabled());
    QVERIFY(!w.cancelButton->isEnabled());
    QCOMPARE(w.cancelButton->text(), QStringLiteral("Cancel"));

    // Constructing the window publishes its console as the program's log view.
    QCOMPARE(logView, w.logConsole);
    for (QThread *worker : workers(w)) {
        // With no parent the workers are not deleted along with the window;
        // destructionWithdrawsLogView relies on this.
        QVERIFY(worker->parent() == nullptr);
        QVERIFY(!worker->isRunning());
    }
}

void TestMainWindow::logViewAppearance()
{
    MainTab w(nullptr);
    QCOMPARE(w.logConsole->parent(), &w);
    QCOMPARE(w.logConsole->minimumWidth(), 400);
    QVERIFY(w.logConsole->isReadOnly());
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(w.logConsole->palette().color(group, QPalette::Base), QColor(0, 0, 0, 255));
    QCOMPARE(w.logConsole->font().family(), QStringLiteral("Courier"));
    QCOMPARE(w.logConsole->font().pointSize(), 9);
}

void TestMainWindow::layoutTree()
{
    MainTab w(nullptr);
    QCOMPARE(w.layout(), w.windowLayout);
    QCOMPARE(w.windowLayout->count(), 3);

    // Three columns: a horizontal layout holding only the console list, the centre column with
    // settings, log and progress, and the column of operation boxes.
    auto *listLayout = qobject_cast<QHBoxLayout *>(itemOf(w.windowLayout, 0)->layout());
    QVERIFY(listLayout);
    QCOMPARE(listLayout->count(), 1);
    QCOMPARE(listLayout->itemAt(0)->widget(), w.consoleList);
    QCOMPARE(itemOf(w.windowLayout, 1)->layout(), w.centerColumn);
    QCOMPARE(itemOf(w.windowLayout, 2)->layout(), w.boxColumn);

    QCOMPARE(w.centerColumn->count(), 3);
    QCOMPARE(itemOf(w.centerColumn, 0)->layout(), w.settingsRow);
    QCOMPARE(itemOf(w.centerColumn, 1)->layout(), w.logRow);
    QCOMPARE(itemOf(w.centerColumn, 2)->layout(), w.progressRow);
    QCOMPARE(itemOf(w.settingsRow, 0)->widget(), w.settingsPanel);
    QCOMPARE(itemOf(w.logRow, 0)->widget(), w.logConsole);
    QCOMPARE(itemOf(w.progressRow, 0)->widget(), w.progressBar);
    QCOMPARE(itemOf(w.progressRow, 1)->widget(), w.cancelButton);

    // Four group boxes, each holding its buttons in order; each button is a child of its box, and
    // each box a child of the window.
    const QList<QGroupBox *> boxes = {w.initBox, w.romBox, w.saveBox, w.miscBox};
    const QStringList titles = {"Init", "ROM", "SAVE", "MISC"};
    const QList<QVBoxLayout *> boxLayouts = {w.initLayout, w.romLayout, w.saveLayout, w.miscLayout};
    const QList<QList<QPushButton *>> buttons = {{w.infoButton},
                                                 {w.dumpButton, w.flashButton},
                                                 {w.readButton, w.writeButton},
                                                 {w.updateButton, w.aboutButton}};
    const QList<QStringList> texts = {{"Info"}, {"Dump", "Flash"}, {"Read", "Write"}, {"Update", "About"}};
    QCOMPARE(w.boxColumn->count(), 4);
    for (int b = 0; b < 4; ++b) {
        QCOMPARE(itemOf(w.boxColumn, b)->widget(), boxes[b]);
        QCOMPARE(boxes[b]->title(), titles[b]);
        QCOMPARE(boxes[b]->parent(), &w);
        QCOMPARE(boxes[b]->layout(), boxLayouts[b]);
        QCOMPARE(boxLayouts[b]->count(), buttons[b].size());
        for (int i = 0; i < buttons[b].size(); ++i) {
            QCOMPARE(itemOf(boxLayouts[b], i)->widget(), buttons[b][i]);
            QCOMPARE(buttons[b][i]->text(), texts[b][i]);
            QCOMPARE(buttons[b][i]->parent(), boxes[b]);
        }
    }
    QCOMPARE(w.consoleList->parent(), &w);
    QCOMPARE(w.settingsPanel->parent(), &w);
}

void TestMainWindow::metaObject()
{
    const QMetaObject &meta = MainTab::staticMetaObject;
    QCOMPARE(meta.className(), "MainTab");
    QCOMPARE(meta.superClass(), &QWidget::staticMetaObject);
    // Offsets equal to counts mean MainTab adds no properties, enums or class info of its own.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());
    QCOMPARE(meta.constructorCount(), 0);

    // The exact slots in declaration order with their parameter names; msg, ok and err declare
    // unnamed parameters, hence the empty name.
    const QList<QPair<QByteArray, QList<QByteArray>>> slotTable = {
        {"set_new_dumper(int)", {"item"}},
        {"push_info()", {}},
        {"push_read_rom()", {}},
        {"push_flash_rom()", {}},
        {"push_read_sram()", {}},
        {"push_write_sram()", {}},
        {"push_update()", {}},
        {"push_about()", {}},
        {"msg(QString)", {""}},
        {"ok(QString)", {""}},
        {"err(QString)", {""}},
        {"setProgress(int,int)", {"ile", "max"}},
        {"setEnabledButtons(bool)", {"stan"}},
        {"print_error(int)", {"err"}},
    };
    // MainTab adds exactly these 14 methods to the meta-object and no signals, so any new slot or
    // signal changes this count.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), slotTable.size());
    for (int i = 0; i < slotTable.size(); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), slotTable[i].first);
        QCOMPARE(method.parameterNames(), slotTable[i].second);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
    MainTab w(nullptr);
    // qt_metacast answers this object itself for its own class name.
    QCOMPARE(w.qt_metacast("MainTab"), static_cast<void *>(&w));
}

void TestMainWindow::reselectingCurrentRowWritesNothing()
{
    MainTab w(nullptr);
    w.logConsole->appendMessageLine(QStringLiteral("kept"));
    // Row 0 is already current, so the list reports no change and the window writes no second
    // announcement.
    w.consoleList->setCurrentRow(0);
    QCOMPARE(w.logConsole->toPlainText(), QStringLiteral("Changed to FC\nkept"));
}

void TestMainWindow::selectionRebuildsAndClears()
{
    MainTab w(nullptr);
    // Disturb every piece of state that set_new_dumper owns, so the call has to restore each one.
    w.settingsPanel->setConsoleType(16);
    w.currentInfo = nullptr;
    w.currentConsole = 7;
    w.setWindowIcon(QIcon(QStringLiteral(":/images/dump.png")));
    w.logConsole->appendMessageLine(QStringLiteral("old"));

    // A direct call rebuilds even for the current row: the log is cleared before the announcement,
    // so "old" is gone.
    w.set_new_dumper(0);
    QCOMPARE(w.logConsole->toPlainText(), QStringLiteral("Changed to FC"));
    QVERIFY(!w.settingsPanel->getRomSize);
    // The system-type combo is left with no entries once the generic panel returns.
    QCOMPARE(w.settingsPanel->sysTypeCombo->count(), 0);
    QVERIFY(w.currentInfo == fcInfo);
    QCOMPARE(w.currentConsole, 0);
    QCOMPARE(iconImage(w.windowIcon()), iconImage(QIcon(QStringLiteral(":/images/fc.png"))));
}

void TestMainWindow::rowsOutsideTheTableAreIgnored()
{
    MainTab w(nullptr);
    w.logConsole->appendMessageLine(QStringLiteral("kept"));
    // One past each end of the table; both rows are dropped without writing a line or switching
    // console.
    w.set_new_dumper(-1);
    w.set_new_dumper(int(dumperTableSize));
    QCOMPARE(w.logConsole->toPlainText(), QStringLiteral("Changed to FC\nkept"));
    QCOMPARE(w.currentConsole, 0);
}

void TestMainWindow::workerSignalsReachTheWindow()
{
    // Emitted here on the GUI thread the automatic connections deliver at
    // once, so every one of the 25 worker connections shows its effect.
    MainTab w(nullptr);
    // For each worker: one line of each kind, a progress step, then error(1) as the end of a run.
    auto check = [&w](auto *worker, const QString &name) {
        w.logConsole->clear();
        // Buttons start disabled so the test can see error() re-enable them.
        w.setEnabledButtons(false);
        emit worker->msg(name + QStringLiteral(" white"));
        emit worker->ok(name + QStringLiteral(" green"));
        emit worker->err(name + QStringLiteral(" red"));
        emit worker->set_progress(3, 7);
        QCOMPARE(w.progressBar->maximum(), 7);
        QCOMPARE(w.progressBar->value(), 3);
        // error(1) ends the run: it adds a rule and a success line, resets the bar maximum to 1
        // and re-enables the buttons.
        emit worker->error(1);
        const QString html = w.logConsole->toHtml();
        QCOMPARE(w.logConsole->toPlainText().split('\n').mid(0, 4),
                 (QStringList{name + " white", name + " green", name + " red", ">Success!"}));
        QCOMPARE(html.count("<hr"), 1);
        // White comes before green in the HTML, so msg and ok arrived in the order they were
        // emitted.
        QVERIFY(html.indexOf("#ffffff") < html.indexOf("#00ff00"));
        QVERIFY(html.contains("#ff0000"));
        QCOMPARE(w.progressBar->maximum(), 1);
        QVERIFY(w.dumpButton->isEnabled());
    };
    check(w.dumpThread, "dump");
    check(w.readThread, "read");
    check(w.flashThread, "flash");
    check(w.sramThread, "sram");
    check(w.updateThread, "update");
}

void TestMainWindow::cancelReachesEveryWorker()
{
    MainTab w(nullptr);
    // Every flag is cleared first, so each 1 checked below can only come from this click.
    w.dumpThread->stopFlag = 0;
    w.readThread->stopFlag = 0;
    w.flashThread->stopFlag = 0;
    w.sramThread->stopFlag = 0;
    w.updateThread->stopFlag = 0;
    // Disabling the operation buttons enables Cancel, which the click needs.
    w.setEnabledButtons(false);
    // One click sets the stop flag on all five workers, whichever of them is running.
    QTest::mouseClick(w.cancelButton, Qt::LeftButton);
    QCOMPARE(w.dumpThread->stopFlag.load(), 1);
    QCOMPARE(w.readThread->stopFlag.load(), 1);
    QCOMPARE(w.flashThread->stopFlag.load(), 1);
    QCOMPARE(w.sramThread->stopFlag.load(), 1);
    QCOMPARE(w.updateThread->stopFlag.load(), 1);
    // Cancel changes no state: the run's error() does.
    QVERIFY(w.cancelButton->isEnabled());
    QVERIFY(!w.dumpButton->isEnabled());
}

void TestMainWindow::destructionWithdrawsLogView()
{
    // On the heap so it can be deleted partway through the test.
    auto *w = new MainTab(nullptr);
    QPointer<Console> view = w->logConsole;
    DumpThread *worker = w->dumpThread;
    QCOMPARE(logView, view.data());
    delete w;
    // The destructor withdraws the published view, and the console goes with the window as its
    // child.
    QVERIFY(logView == nullptr);
    QVERIFY(view.isNull());
    // Lines written after the window has gone reach nothing.
    postLogLine(LogLineKind::Message, QStringLiteral("lost"));
    // The worker objects outlive the window.
    QVERIFY(!worker->isRunning());
    // The worker object is still intact and usable after the window is gone.
    QCOMPARE(worker->metaObject()->className(), "DumpThread");
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"

#include "app/main_tab.h"

#include "app/close_question.h"
#include "app/dumper_table.h"
#include "app/log_view.h"
#include "app/settings.h"
#include "app/worker_keeper.h"
#include "operations/worker_threads.h"

#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kConsoleListMaxWidth = 96;
constexpr int kConsoleIconSide = 36;
constexpr int kLogMinimumWidth = 400;
constexpr int kLogPointSize = 9;

void styleLogView(Console *view)
{
    view->setMinimumWidth(kLogMinimumWidth);
    view->setReadOnly(true);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(0, 0, 0, 255)));
    view->setPalette(palette);
    QFont font(QStringLiteral("Courier"));
    font.setPointSize(kLogPointSize);
    view->setFont(font);
}

// A group box made without parent; the window's layout adopts it.
QGroupBox *newButtonBox(const QString &title, QVBoxLayout *&layout, std::initializer_list<QPushButton *> buttons)
{
    auto *box = new QGroupBox(title);
    layout = new QVBoxLayout;
    for (QPushButton *button : buttons)
        layout->addWidget(button);
    box->setLayout(layout);
    return box;
}

} // namespace

MainTab::MainTab(QWidget *parent)
    : QWidget(parent)
{
    // The program icon is not set first: the record selected at the end takes
    // its place before the window is shown, so decoding it would be wasted.

    consoleList = new QListWidget;
    auto *listLayout = new QHBoxLayout;
    consoleList->setMaximumWidth(kConsoleListMaxWidth);
    consoleList->setIconSize(QSize(kConsoleIconSide, kConsoleIconSide));
    for (const DumperEntry &record : dumperTable) {
        auto *item = new QListWidgetItem(QIcon(QString::fromUtf8(record.icon)), QString::fromUtf8(record.name),
                                         consoleList);
        item->setToolTip(QString::fromUtf8(record.tooltip));
    }
    QObject::connect(consoleList, "2currentRowChanged(int)", this, "1set_new_dumper(int)");
    listLayout->addWidget(consoleList);

    settingsPanel = new Settings(this);
    logConsole = new Console(this);
    styleLogView(logConsole);
    progressBar = new QProgressBar(this);
    cancelButton = new QPushButton(tr("Cancel"), this);

    buildGroupBoxes();

    boxColumn = new QVBoxLayout;
    boxColumn->addWidget(initBox);
    boxColumn->addWidget(romBox);
    boxColumn->addWidget(saveBox);
    boxColumn->addWidget(miscBox);

    settingsRow = new QHBoxLayout;
    logRow = new QHBoxLayout;
    progressRow = new QHBoxLayout;
    windowLayout = new QHBoxLayout;
    settingsRow->addWidget(settingsPanel);
    logRow->addWidget(logConsole);
    progressRow->addWidget(progressBar);
    progressRow->addWidget(cancelButton);

    centerColumn = new QVBoxLayout;
    centerColumn->addLayout(settingsRow);
    centerColumn->addLayout(logRow);
    centerColumn->addLayout(progressRow);
    windowLayout->addLayout(listLayout);
    windowLayout->addLayout(centerColumn);
    windowLayout->addLayout(boxColumn);
    setLayout(windowLayout);

    progressBar->setMinimum(0);
    progressBar->setMaximum(1);
    progressBar->setValue(0);
    setEnabledButtons(true);

    // String signatures on purpose: the slots are found by name at run time; test_main_window pins them.
    QObject::connect(infoButton, "2clicked(bool)", this, "1push_info()");
    QObject::connect(dumpButton, "2clicked(bool)", this, "1push_read_rom()");
    QObject::connect(flashButton, "2clicked(bool)", this, "1push_flash_rom()");
    QObject::connect(readButton, "2clicked(bool)", this, "1push_read_sram()");
    QObject::connect(writeButton, "2clicked(bool)", this, "1push_write_sram()");
    QObject::connect(updateButton, "2clicked(bool)", this, "1push_update()");
    QObject::connect(aboutButton, "2clicked(bool)", this, "1push_about()");

    dumpThread = new DumpThread;
    connectWorker(dumpThread);
    readThread = new ReadThread;
    connectWorker(readThread);
    flashThread = new FlashThread;
    connectWorker(flashThread);
    sramThread = new SRAMThread;
    connectWorker(sramThread);
    updateThread = new UpdateThread;
    connectWorker(updateThread);

    // The device link's lines come through the same door as any other thread's.
    installLogSink(postLogLine);
    {
        std::lock_guard<std::mutex> locker(logViewLock);
        logView = logConsole;
    }
    currentInfo = nullptr;
    currentConsole = 0;

    // Emits currentRowChanged(0): the first console is selected right here.
    consoleList->setCurrentRow(0);
}

MainTab::~MainTab()
{
    // First of all: no device-link line may reach the view once the window goes.
    std::lock_guard<std::mutex> locker(logViewLock);
    if (logView == logConsole)
        logView = nullptr;
}

bool MainTab::workerRunning() const
{
    const std::initializer_list<const QThread *> workers{dumpThread, readThread, flashThread, sramThread,
                                                         updateThread};
    for (const QThread *worker : workers) {
        if (worker->isRunning())
            return true;
    }
    return false;
}

// Closing ends the process, and a firmware update with it (it cannot be
// stopped otherwise): so the window asks first while a worker runs.
void MainTab::closeEvent(QCloseEvent *event)
{
    if (workerRunning() && !confirmCloseWhileRunning(this, updateThread->isRunning())) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainTab::buildGroupBoxes()
{
    initBox = newButtonBox(tr("Init"), initLayout, {infoButton = new QPushButton(tr("Info"), this)});
    romBox = newButtonBox(tr("ROM"), romLayout,
                          {dumpButton = new QPushButton(tr("Dump"), this),
                           flashButton = new QPushButton(tr("Flash"), this)});
    saveBox = newButtonBox(tr("SAVE"), saveLayout,
                           {readButton = new QPushButton(tr("Read"), this),
                            writeButton = new QPushButton(tr("Write"), this)});
    miscBox = newButtonBox(tr("MISC"), miscLayout,
                           {updateButton = new QPushButton(tr("Update"), this),
                            aboutButton = new QPushButton(tr("About"), this)});
}

void MainTab::connectWorker(QThread *worker)
{
    // Worker objects belong to the GUI thread, so their signals, emitted from
    // run(), arrive queued; Cancel reaches canceled() directly.
    // The blanks are deliberate: Qt connects these texts through their normalised form.
    keepWorkerForLife(worker);
    QObject::connect(worker, "2set_progress (int, int)", this, "1setProgress (int, int)");
    QObject::connect(worker, "2error (int)", this, "1print_error (int)");
    QObject::connect(worker, "2msg(QString)", this, "1msg (QString)");
    QObject::connect(worker, "2ok(QString)", this, "1ok (QString)");
    QObject::connect(worker, "2err(QString)", this, "1err (QString)");
    QObject::connect(cancelButton, "2clicked ()", worker, "1canceled ()");
}

void MainTab::set_new_dumper(int item)
{
    if (item < 0 || static_cast<std::size_t>(item) >= dumperTableSize)
        return;
    const DumperEntry &record = dumperTable[item];
    settingsPanel->setConsoleType(record.settingsType);
    // The row's own icon, so that the picture is decoded once.
    setWindowIcon(consoleList->item(item)->icon());
    currentInfo = record.info;
    currentConsole = record.id;
    logConsole->clear();
    // The log line is markup; the name is data.
    logConsole->appendOkLine(QStringLiteral("Changed to ") + QString::fromUtf8(record.name).toHtmlEscaped());
}

void MainTab::msg(QString text) { logConsole->appendMessageLine(text); }
void MainTab::ok(QString text) { logConsole->appendOkLine(text); }
void MainTab::err(QString text) { logConsole->appendErrorLine(text); }

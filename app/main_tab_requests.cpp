// The operation buttons: Info and About on the GUI thread, the other five as
// requests to a worker thread, and the results that the workers report back.

#include "app/main_tab.h"

#include "app/dumper_table.h"
#include "app/file_dialogs.h"
#include "app/log_view.h"
#include "app/settings.h"
#include "app/tab_about.h"
#include "operations/worker_threads.h"

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace {

int32_t askGetter(SettingsGetter getter)
{
    return getter ? getter() : -1;
}

// A run emits error() as its last act but may not have returned yet when the
// user presses the next button; start() would then be ignored and the window
// would stay busy for good. Let that run return before its fields are written.
void waitForPreviousRun(QThread *worker)
{
    worker->wait();
}

} // namespace

QString MainTab::askFile(bool forSaving, const QString &caption, const char *filter)
{
    const QString filterText = filter ? QString::fromUtf8(filter) : QString();
    FileDialogFunction dialog = forSaving ? askSaveFileName : askOpenFileName;
    return dialog(this, caption, QStringLiteral("."), filterText);
}

void MainTab::push_info()
{
    if (currentInfo)
        currentInfo();
    else
        logConsole->appendErrorLine(QStringLiteral("Not support."));
}

void MainTab::push_read_rom()
{
    const DumperEntry &record = dumperTable[currentConsole];
    const QString fileName = askFile(true, tr("Read ROM to..."), record.romFilter);
    if (fileName.isEmpty())
        return;
    setEnabledButtons(false);
    waitForPreviousRun(dumpThread);
    dumpThread->fileName = fileName;
    dumpThread->size = askGetter(settingsPanel->getRomSize);
    dumpThread->init = record.romInit;
    dumpThread->read = record.romRead;
    dumpThread->start(QThread::NormalPriority);
}

void MainTab::push_flash_rom()
{
    const DumperEntry &record = dumperTable[currentConsole];
    const QString fileName = askFile(false, tr("Flash ROM from..."), record.romFilter);
    if (fileName.isEmpty())
        return;
    setEnabledButtons(false);
    waitForPreviousRun(flashThread);
    flashThread->fileName = fileName;
    flashThread->verify = askGetter(settingsPanel->getVerify);
    flashThread->init = record.flashInit;
    flashThread->read = record.romRead;
    flashThread->write = record.flashWrite;
    flashThread->start(QThread::NormalPriority);
}

void MainTab::push_read_sram()
{
    const DumperEntry &record = dumperTable[currentConsole];
    const QString fileName = askFile(true, tr("Read SAVE to..."), record.saveFilter);
    if (fileName.isEmpty())
        return;
    setEnabledButtons(false);
    waitForPreviousRun(readThread);
    readThread->fileName = fileName;
    readThread->size = askGetter(settingsPanel->getRamSize);
    readThread->init = record.saveInit;
    readThread->read = record.saveRead;
    readThread->start(QThread::NormalPriority);
}

void MainTab::push_write_sram()
{
    const DumperEntry &record = dumperTable[currentConsole];
    const QString fileName = askFile(false, tr("Write SAVE from..."), record.saveFilter);
    if (fileName.isEmpty())
        return;
    setEnabledButtons(false);
    waitForPreviousRun(sramThread);
    sramThread->fileName = fileName;
    sramThread->size = askGetter(settingsPanel->getRamSize);
    sramThread->verify = askGetter(settingsPanel->getVerify);
    sramThread->init = record.saveInit;
    sramThread->read = record.saveRead;
    sramThread->write = record.saveWrite;
    sramThread->start(QThread::NormalPriority);
}

void MainTab::push_update()
{
    setEnabledButtons(false);
    const DumperEntry &record = dumperTable[currentConsole];
    waitForPreviousRun(updateThread);
    updateThread->init = record.updateInit;
    updateThread->block = record.updateBlock;
    updateThread->start(QThread::NormalPriority);
}

void MainTab::push_about()
{
    TabAbout about(this);
    about.exec();
}

// QProgressBar repaints at once for every value that changes what it shows,
// and a run sends one per chunk or block. With its updates held while the
// three calls go in, the bar takes them as always but paints once, with the
// next turn of the event loop, however many values that turn brings.
void MainTab::setProgress(int ile, int max)
{
    progressBar->setUpdatesEnabled(false);
    progressBar->setMinimum(0);
    progressBar->setMaximum(max);
    progressBar->setValue(ile);
    progressBar->setUpdatesEnabled(true);   // asks for the one paint
}

void MainTab::setEnabledButtons(bool stan)
{
    QPushButton *const operationButtons[] = {infoButton,  dumpButton,   flashButton, readButton,
                                             writeButton, updateButton, aboutButton};
    for (QPushButton *button : operationButtons)
        button->setEnabled(stan);
    consoleList->setDisabled(!stan);
    cancelButton->setEnabled(!stan);
}

void MainTab::print_error(int err)
{
    if (err == 1)
        logConsole->appendOkLine(tr(">Success!"));
    else if (err == 0)
        logConsole->appendErrorLine(tr(">Operation failure."));
    logConsole->appendMessageLine(QStringLiteral("<hr><br>"));
    setProgress(0, 1);
    setEnabledButtons(true);
}

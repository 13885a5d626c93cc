/*
 * Declares the main window. Its constructor creates every widget, layout and worker thread that
 * the public pointers hold. It connects slots by their text signatures, so slot names and argument
 * lists must stay as written. set_new_dumper fills currentInfo and currentConsole, which the push_
 * slots then read.
 */
#pragma once
// The program's one window: console list, settings panel, log view, progress
// bar with Cancel, and the seven operation buttons.

#include "operations/routines.h"

#include <QString>
#include <QWidget>
#include <cstdint>

class Console;
class QCloseEvent;
class DumpThread;
class FlashThread;
class QGroupBox;
class QHBoxLayout;
class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;
class QVBoxLayout;
class ReadThread;
class SRAMThread;
class Settings;
class UpdateThread;

class MainTab : public QWidget {
    Q_OBJECT
public:
    explicit MainTab(QWidget *parent);
    ~MainTab() override;

    QListWidget *consoleList;
    Settings *settingsPanel;
    Console *logConsole;
    QProgressBar *progressBar;
    QPushButton *cancelButton;
    QGroupBox *initBox;
    QGroupBox *romBox;
    QGroupBox *saveBox;
    QGroupBox *miscBox;
    QPushButton *infoButton;
    QPushButton *dumpButton;
    QPushButton *flashButton;
    QPushButton *readButton;
    QPushButton *writeButton;
    QPushButton *updateButton;
    QPushButton *aboutButton;
    QVBoxLayout *initLayout;
    QVBoxLayout *romLayout;
    QVBoxLayout *saveLayout;
    QVBoxLayout *miscLayout;
    QVBoxLayout *boxColumn;
    QHBoxLayout *settingsRow;
    QHBoxLayout *logRow;
    QHBoxLayout *progressRow;
    QVBoxLayout *centerColumn;
    QHBoxLayout *windowLayout;
    DumpThread *dumpThread;
    ReadThread *readThread;
    FlashThread *flashThread;
    SRAMThread *sramThread;
    UpdateThread *updateThread;
    // Info routine of the selected record; when it is null, push_info logs "Not support." instead.
    InitRoutine currentInfo = nullptr;
    // Index into dumperTable used by every push_ slot that reads a record.
    int32_t currentConsole = 0;

public slots:
    // Found by name at run time, so renaming a slot breaks its connection without a compile error.
    void set_new_dumper(int item);
    void push_info();
    void push_read_rom();
    void push_flash_rom();
    void push_read_sram();
    void push_write_sram();
    void push_update();
    void push_about();
    void msg(QString);
    void ok(QString);
    void err(QString);
    void setProgress(int ile, int max);
    // True enables the seven operation buttons and the list and disables Cancel; false does the
    // reverse.
    void setEnabledButtons(bool stan);
    // 1 logs success and 0 logs failure. Every value then resets the bar and enables the buttons
    // again.
    void print_error(int err);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool workerRunning() const;
    void buildGroupBoxes();
    void connectWorker(QThread *worker);
    // forSaving picks the save dialog, otherwise the open one; a null filter becomes an empty
    // filter.
    QString askFile(bool forSaving, const QString &caption, const char *filter);
};

/*
 * Declares five QThread subclasses that share one shape: public fields the requester fills before
 * start(), an atomic stop flag, the same five signals and a canceled() slot. The fields differ by
 * operation. Dump and read take a file name, a size and init/read routines. Flash adds write and
 * verify but has no size. The SRAM worker carries all of them, and update carries only init and
 * block.
 */
#pragma once
// The five worker threads. Each run() is a thin shell over its engine; the
// outcome reaches the window only through the signals below.

#include "operations/routines.h"

#include <QString>
#include <QThread>
#include <atomic>

class DumpThread : public QThread {
    Q_OBJECT
public:
    DumpThread();
    // Atomic because canceled() runs on the thread that owns the object while the engine started
    // by run() works on the worker thread; 0 means carry on.
    std::atomic<int32_t> stopFlag{0};
    QString fileName;
    int32_t size = 0;
    InitRoutine init = nullptr;
    TransferRoutine read = nullptr;
signals:
    void msg(QString);
    void ok(QString);
    void err(QString);
    // Value and maximum for the window's progress bar; in the tests set_progress(3, 7) leaves the
    // bar at 3 of 7.
    void set_progress(int ile, int max);
    // The window takes this as the end of a run: in the tests error(1) writes a success line and
    // re-enables the buttons.
    void error(int err);
public slots:
    void canceled();
protected:
    void run() override;
};

class ReadThread : public QThread {
    Q_OBJECT
public:
    ReadThread();
    std::atomic<int32_t> stopFlag{0};
    QString fileName;
    int32_t size = 0;
    InitRoutine init = nullptr;
    TransferRoutine read = nullptr;
signals:
    void msg(QString);
    void ok(QString);
    void err(QString);
    void set_progress(int ile, int max);
    void error(int err);
public slots:
    void canceled();
protected:
    void run() override;
};

class FlashThread : public QThread {
    Q_OBJECT
public:
    FlashThread();
    std::atomic<int32_t> stopFlag{0};
    QString fileName;
    int32_t verify = 0;
    InitRoutine init = nullptr;
    TransferRoutine read = nullptr;
    TransferRoutine write = nullptr;
signals:
    void msg(QString);
    void ok(QString);
    void err(QString);
    void set_progress(int ile, int max);
    void error(int err);
public slots:
    void canceled();
protected:
    void run() override;
};

class SRAMThread : public QThread {
    Q_OBJECT
public:
    SRAMThread();
    std::atomic<int32_t> stopFlag{0};
    QString fileName;
    int32_t size = 0;
    int32_t verify = 0;
    InitRoutine init = nullptr;
    TransferRoutine read = nullptr;
    TransferRoutine write = nullptr;
signals:
    void msg(QString);
    void ok(QString);
    void err(QString);
    void set_progress(int ile, int max);
    void error(int err);
public slots:
    void canceled();
protected:
    void run() override;
};

class UpdateThread : public QThread {
    Q_OBJECT
public:
    UpdateThread();
    std::atomic<int32_t> stopFlag{0};
    InitRoutine init = nullptr;
    TransferRoutine block = nullptr;
signals:
    void msg(QString);
    void ok(QString);
    void err(QString);
    void set_progress(int ile, int max);
    void error(int err);
public slots:
    void canceled();
protected:
    void run() override;
};

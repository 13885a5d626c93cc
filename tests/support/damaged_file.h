#pragma once
// A PC file whose reads fail part way, as over a bad sector: it lies on the
// simulated drive, mounted for the life of the object. Tests skip, with the
// reason, where FUSE can't mount, and in the Windows test programs, which
// have no simulated drive of their own (the Windows PC files meet one in
// dumper-wine-tests).

#include <QByteArray>
#include <QString>
#include <QtTest>

#ifdef _WIN32
class DamagedFile {
public:
    DamagedFile(const QByteArray &, int) {}
    bool mountable() const { return false; }
    bool isMounted() const { return false; }
    QString errorString() const { return QStringLiteral("the simulated drive is served with FUSE, on Linux"); }
    QString path() const { return {}; }
};
#else
#include "tests/sim/sim_device.h"
#include "tests/sim/sim_drive.h"

#include <QTemporaryDir>

#include <memory>

class DamagedFile {
public:
    // The file holds bytes; reads fail from byte failsFrom on.
    DamagedFile(const QByteArray &bytes, int failsFrom)
    {
        if (!SimDriveMount::available(&error_))
            return;
        SimDriveOptions options;
        options.damagedFileName = "damaged.bin";
        options.damagedFileBytes = bytes;
        options.damagedFrom = failsFrom;
        mount_ = std::make_unique<SimDriveMount>(device_, folder_.path(), options);
        if (!mount_->isMounted())
            error_ = mount_->errorString();
    }

    bool mountable() const { return mount_ != nullptr; }
    bool isMounted() const { return mount_ && mount_->isMounted(); }
    QString errorString() const { return error_; }
    QString path() const { return mount_ ? mount_->mountPoint() + "/damaged.bin" : QString(); }

private:
    SimDevice device_;
    QTemporaryDir folder_;
    std::unique_ptr<SimDriveMount> mount_;
    QString error_;
};
#endif

// Skips the test where FUSE can't mount; fails it where the mount failed.
#define REQUIRE_DAMAGED_FILE(file)                                                                                \
    do {                                                                                                          \
        if (!(file).mountable())                                                                                  \
            QSKIP(qPrintable((file).errorString()));                                                              \
        QVERIFY2((file).isMounted(), qPrintable((file).errorString()));                                           \
    } while (false)

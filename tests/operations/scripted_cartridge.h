#pragma once
// The cartridge and device that the engine tests play: plain routines over
// one process-wide script. Every routine call and every report goes into one
// event list, so a test compares the whole run at once.
//
// Calls are written name(address,data|null,length), addresses in hex;
// reports kind:text, progress:ile/max and error:result.

#include "device/device_state.h"
#include "operations/run_frame.h"
#include "operations/routines.h"

#include <QByteArray>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

struct CartridgeScript {
    int32_t initResult = 4;          // chunk size, or the firmware byte count
    QByteArray memory;               // what reads return and writes change
    int32_t capacity = 0;            // answer to the capacity query
    int statusReadsUntilErased = 1;  // the status read that first shows 0xFF; -1 never
    QSet<QString> refusedCalls;      // these calls answer 0
    QSet<int32_t> readBackDiffersAt; // reads at these addresses come back altered
    bool bootModeAfterInit = false;  // what updateInit leaves in deviceState.inBootMode
    QString stopOnCall;              // this call sets *stopFlag (a Cancel mid-routine)
    std::atomic<int32_t> *stopFlag = nullptr;
    QString pauseOnCall;             // this call signals *reached and waits for *resume
    QSemaphore *reached = nullptr;
    QSemaphore *resume = nullptr;
};

class ScriptedCartridge {
public:
    CartridgeScript script;

    void reset(const CartridgeScript &next = CartridgeScript())
    {
        const std::lock_guard<std::mutex> locker(lock_);
        script = next;
        events_.clear();
        statusReads_ = 0;
    }

    void record(const QString &event)
    {
        const std::lock_guard<std::mutex> locker(lock_);
        events_ << event;
    }

    QStringList events() const
    {
        const std::lock_guard<std::mutex> locker(lock_);
        return events_;
    }

    // Records the call and plays the script's stop and refusal for it.
    bool call(const QString &text)
    {
        record(text);
        if (script.stopFlag && text == script.stopOnCall)
            script.stopFlag->store(1);
        if (script.reached && text == script.pauseOnCall) {
            script.reached->release();
            script.resume->acquire();
        }
        return !script.refusedCalls.contains(text);
    }

    int nextStatusRead() { return ++statusReads_; }

private:
    // A std::mutex, not a QMutex: ThreadSanitizer cannot see Qt's futex locks.
    mutable std::mutex lock_;
    QStringList events_;
    int statusReads_ = 0;
};

inline ScriptedCartridge cartridge;

inline QString callText(const char *name, int32_t address, const unsigned char *data, int32_t length)
{
    return QStringLiteral("%1(0x%2,%3,%4)")
        .arg(QLatin1String(name))
        .arg(uint32_t(address), 0, 16)
        .arg(data ? QStringLiteral("data") : QStringLiteral("null"))
        .arg(length);
}

constexpr int32_t kStatusAddress = 0x10000000;

inline int32_t scriptInit()
{
    cartridge.call(QStringLiteral("init"));
    return cartridge.script.initResult;
}

inline int32_t scriptRead(int32_t address, unsigned char *data, int32_t length)
{
    cartridge.call(callText("read", address, data, length));
    CartridgeScript &s = cartridge.script;
    if (address == kStatusAddress) {
        const int n = cartridge.nextStatusRead();
        data[0] = (s.statusReadsUntilErased > 0 && n >= s.statusReadsUntilErased) ? 0xFF : 0x00;
        return 1;
    }
    std::memset(data, 0xEE, size_t(length));
    const int64_t inside = std::max<int64_t>(0, std::min<int64_t>(length, int64_t(s.memory.size()) - address));
    if (inside > 0)
        std::memcpy(data, s.memory.constData() + address, size_t(inside));
    if (s.readBackDiffersAt.contains(address))
        data[length - 1] ^= 0x5A;
    return 1;
}

inline int32_t scriptWrite(int32_t address, unsigned char *data, int32_t length)
{
    const bool accepted = cartridge.call(callText("write", address, data, length));
    CartridgeScript &s = cartridge.script;
    if (!data) {
        if (length == 0)
            return s.capacity;
        if (address == 0)
            s.memory.fill(char(0xFF));
        return accepted ? 1 : 0;
    }
    if (!accepted)
        return 0;
    if (s.memory.size() < address + length)
        s.memory.resize(address + length);
    std::memcpy(s.memory.data() + address, data, size_t(length));
    return 1;
}

inline int32_t scriptUpdateInit()
{
    cartridge.call(QStringLiteral("updateInit"));
    deviceState.inBootMode = cartridge.script.bootModeAfterInit ? 1 : 0;
    return cartridge.script.initResult;
}

inline int32_t scriptUpdateBlock(int32_t offset, unsigned char *data, int32_t operation)
{
    return cartridge.call(callText("block", offset, data, operation)) ? 1 : 0;
}

// Reports of an engine run without a thread. Translated texts are marked
// "[tr]" so a test also shows which texts pass through the translation.
class RecordingReporter final : public RunReporter {
public:
    void msg(const QString &text) override { cartridge.record("msg:" + text); }
    void ok(const QString &text) override { cartridge.record("ok:" + text); }
    void err(const QString &text) override { cartridge.record("err:" + text); }
    void setProgress(int ile, int max) override
    {
        cartridge.record(QStringLiteral("progress:%1/%2").arg(ile).arg(max));
    }
    void finished(int result) override { cartridge.record(QStringLiteral("error:%1").arg(result)); }
    QString translate(const char *text) const override { return "[tr]" + QString::fromUtf8(text); }
};

// One direct engine run: the reporter, the stop flag and their context.
struct DirectRun {
    RecordingReporter reporter;
    std::atomic<int32_t> stopFlag{0};
    RunContext context{reporter, stopFlag};
};

inline QString progress(int ile, int max)
{
    return QStringLiteral("progress:%1/%2").arg(ile).arg(max);
}

inline QByteArray patternBytes(int size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    char *out = bytes.data();
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return bytes;
}

#pragma once
// Putting a simulated device on the simulated machine over the transport a
// test row names. Macros, because QSKIP and QVERIFY must leave the test itself.

#include "tests/sim/sim_device.h"
#include "tests/sim/sim_environment.h"
#include "tests/support/missing_part.h"

#include <QMetaType>
#include <QString>
#include <QtTest>

#include <functional>

enum class Attach { Nothing, Hid, Drive };
using Setup = std::function<void(SimDevice &)>;

Q_DECLARE_METATYPE(Attach)
Q_DECLARE_METATYPE(Setup)

// Skips the test on a machine that cannot mount the simulated drive (fails it in CI).
#define REQUIRE_DRIVES()                                                                                          \
    do {                                                                                                          \
        QString why;                                                                                              \
        if (!SimEnvironment::drivesAvailable(&why))                                                               \
            MISSING_PART(why);                                                                                    \
    } while (false)

#define ATTACH_DEVICE(machine, device, attach)                                                                    \
    do {                                                                                                          \
        if ((attach) == Attach::Hid)                                                                              \
            (machine).attachHid(device);                                                                          \
        if ((attach) == Attach::Drive) {                                                                          \
            REQUIRE_DRIVES();                                                                                     \
            QVERIFY2((machine).mountDrive((device), QStringLiteral("KELVO")), qPrintable((machine).errorString())); \
        }                                                                                                         \
    } while (false)

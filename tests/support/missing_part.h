#pragma once
// For a test that needs a part of the machine that may be missing (FUSE and
// /dev/fuse, the right to make device nodes): skipped here with the reason,
// failed in CI (CI=true), where a machine without the part must not pass by
// skipping what it cannot run.

#include <QString>
#include <QtGlobal>
#include <QtTest>

inline bool missingPartsFail() { return qEnvironmentVariable("CI") == QLatin1String("true"); }

// A macro, because QSKIP and QFAIL must leave the test itself.
#define MISSING_PART(why)                                                                                         \
    do {                                                                                                          \
        const QString why_ = (why);                                                                               \
        if (missingPartsFail())                                                                                   \
            QFAIL(qPrintable(QStringLiteral("missing on this CI machine: ") + why_));                             \
        QSKIP(qPrintable(why_));                                                                                  \
    } while (false)

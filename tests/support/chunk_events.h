#pragma once
// The events a scripted cartridge records for a whole chunk loop.

#include "tests/operations/scripted_cartridge.h"

#include <QStringList>
#include <QtGlobal>

// Every chunk's call and the progress after it, with no refusal or stop; the
// last chunk is short, its progress as if it were whole.
inline QStringList chunkLoop(const char *routine, int length, int chunk)
{
    QStringList events;
    for (int offset = 0; offset < length; offset += chunk)
        events << callText(routine, offset, reinterpret_cast<const unsigned char *>(1), qMin(chunk, length - offset))
               << progress(offset + chunk, length);
    return events;
}

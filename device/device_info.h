#pragma once
// The device information report, the device link's line writers and the
// "FC" record's info, init and stub routines.

#include <QString>
#include <cstdint>

void logRed(QString text);
void logWhite(QString text);
void logGreen(QString text);

// Deliberate process-wide scratch, never read back; process_end keeps it alive for a running worker.
extern QString infoText;

// "Open device error.", and when the dumper's HID interface is there but this
// user may not open it, a second red line that names it and the way out.
void logOpenDeviceError();

int32_t showDeviceInfo();
int32_t fcInfo();
int32_t fcInitStub();
int32_t consoleStub(int32_t address, unsigned char *data, int32_t length);

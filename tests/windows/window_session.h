#pragma once
// Presses Info, then Update, in the program's window as a user would, and
// gives back what the log showed. The Windows program under Wine and the Linux
// one hold the same session against the simulated drive, so that what reached
// the device can be compared.

#include <QStringList>

struct WindowSession {
    bool windowShown = false;
    QStringList infoLines;     // the log after Info, the first line included
    QStringList updateLines;   // what Update added to it
    bool updateEnded = false;  // the window went back to idle within the limit
};

// Needs the QApplication, with the program's identity, to exist.
WindowSession holdWindowSession(int updateLimitMs);

// One line per log line, "info: " or "update: " first, for the runner to read.
void printWindowSession(const WindowSession &session);

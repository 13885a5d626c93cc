// The Windows program's window under Wine against the simulated drive, which
// the runner serves on Linux and maps as a removable drive letter: Info, then
// a whole Update, as a user would press them. Prints the log for the runner.

#include "app/app_identity.h"
#include "tests/windows/window_session.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyDumperIdentity();
    const WindowSession session = holdWindowSession(180000);
    printWindowSession(session);
    return session.updateEnded ? 0 : 1;
}

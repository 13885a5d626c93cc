#pragma once
// Who the program says it is: the window title comes from the application name.

#include <QString>

// "Mmm dd yyyy" with a blank-padded day, as the compiler writes it.
QString buildDate();
// "Kelvo Dumper Client 2021 build - " followed by the build date.
QString dumperApplicationName();
QString dumperOrganizationName();
// The style "fusion", whatever -style the command line asked for, and the
// names above; called right after the application object is made.
void applyDumperIdentity();

#include "app/dumper_table.h"

#include "device/device_info.h"
#include "device/firmware_update.h"

const char *nesRomFilter = "NES Rom (*.nes);;All Rom (*.*)";
const char *nesSaveFilter = "NES save (*.sav);;All files (*.*)";

// "FC" refuses Dump, Flash, Read and Write on purpose; their engines stay for records with real routines.
DumperEntry dumperTable[dumperTableSize] = {
    {0, 14, ":/images/fc.png", "FC", "",
     fcInfo,
     fcInitStub, consoleStub, nullptr,
     fcInitStub, consoleStub, consoleStub, nullptr,
     fcInitStub, consoleStub,
     fcUpdateInit, fcUpdateBlock},
};

void initConsoleTable()
{
    dumperTable[0].romFilter = nesRomFilter;
    dumperTable[0].saveFilter = nesSaveFilter;
}

namespace {
// Before main: no file dialog may ever see a null filter.
[[maybe_unused]] const bool consoleTableReady = (initConsoleTable(), true);
} // namespace

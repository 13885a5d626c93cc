#pragma once
// The console records: everything that differs between consoles is data here.

#include "operations/routines.h"

#include <cstddef>
#include <cstdint>

struct DumperEntry {
    int32_t id;            // the record's own index in dumperTable
    int32_t settingsType;  // 16 N64 panel, 15 SFC/SNES panel, else the generic one
    char icon[20];         // resource path
    char name[10];
    char tooltip[10];
    InitRoutine info;
    InitRoutine romInit;
    TransferRoutine romRead;
    const char *romFilter;
    InitRoutine saveInit;
    TransferRoutine saveRead;
    TransferRoutine saveWrite;
    const char *saveFilter;
    InitRoutine flashInit;
    TransferRoutine flashWrite;
    InitRoutine updateInit;
    TransferRoutine updateBlock;
};

constexpr std::size_t dumperTableSize = 1;
extern DumperEntry dumperTable[dumperTableSize];

extern const char *nesRomFilter;
extern const char *nesSaveFilter;

// Fills the filters of the records; runs during static initialisation.
void initConsoleTable();

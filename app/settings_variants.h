#pragma once
// The N64 and SFC/SNES variants of the settings panel. The callback slots take
// no panel argument, so each variant keeps references to the panel's widgets.
// No table record selects them yet ("FC" is type 14): kept on purpose; test_settings drives them.

#include <QPointer>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class Settings;

struct N64Choice {
    int32_t id;
    int32_t value;
    char name[16];
};

struct SfcChoice {
    int32_t id;
    int32_t value;
    char name[32];
};

// Labels 1-4, boxes 1-4 and check box 1 of the panel a variant was installed on.
struct PanelWidgets {
    QPointer<QLabel> labels[4];
    QPointer<QComboBox> boxes[4];
    QPointer<QCheckBox> verify;
};

extern PanelWidgets n64Widgets;
extern PanelWidgets sfcWidgets;

// n Mbit = n * 131072 bytes, n Kbit = n * 128 bytes.
inline constexpr N64Choice n64SaveTypes[] = {
    {0, 1, "SRAM"}, {1, 2, "EEP"}, {2, 3, "FLASH RAM"},
};
inline constexpr N64Choice n64RomSizes[] = {
    {0, 262144, "2 Mbit"},     {1, 4194304, "32 Mbit"},   {2, 8388608, "64 Mbit"},
    {3, 12582912, "96 Mbit"},  {4, 16777216, "128 Mbit"}, {5, 20971520, "160 Mbit"},
    {6, 33554432, "256 Mbit"}, {7, 41943040, "320 Mbit"}, {8, 67108864, "512 Mbit"},
};
inline constexpr N64Choice n64SramSizes[] = {
    {2, 32768, "256 Kbit"}, {3, 65536, "512 Kbit"}, {4, 131072, "1 Mbit"},
    {5, 262144, "2 Mbit"},  {6, 524288, "4 Mbit"},
};
inline constexpr N64Choice n64EepSizes[] = {
    {0, 512, "4 Kbit"}, {1, 2048, "16 Kbit"},
};
inline constexpr N64Choice n64FlashSizes[] = {
    {0, 131072, "1 Mbit"},
};

inline constexpr SfcChoice sfcMappers[] = {
    {0, 1, "LOROM"}, {1, 2, "HIROM"}, {2, 3, "EXHIROM"}, {2, 4, "Derby Stallion 96"}, {3, 5, "SPC7110"},
};
inline constexpr SfcChoice sfcRomSizes[] = {
    {0, 131072, "1 Mbit"},    {1, 262144, "2 Mbit"},    {2, 524288, "4 Mbit"},
    {3, 1048576, "8 Mbit"},   {4, 1572864, "12 Mbit"},  {5, 2097152, "16 Mbit"},
    {6, 2621440, "20 Mbit"},  {7, 3145728, "24 Mbit"},  {8, 4194304, "32 Mbit"},
    {9, 5242880, "40 Mbit"},  {10, 6291456, "48 Mbit"}, {11, 12582912, "96 Mbit"},
};
inline constexpr SfcChoice sfcRamSizes[] = {
    {0, 2048, "16 Kbit"},   {1, 4096, "32 Kbit"},   {2, 8192, "64 Kbit"},  {3, 16384, "128 Kbit"},
    {4, 32768, "256 Kbit"}, {5, 65536, "512 Kbit"}, {6, 131072, "1 Mbit"},
};

// Installations, run by Settings::setConsoleType after its common reset.
void installN64Settings(Settings *panel);
void installSfcSettings(Settings *panel);

void buildN64Settings();
void buildSfcSettings();

// Shared by both variants: check box 1 of whichever was installed last.
int32_t verifyChecked();

// Getters answer -1 when the box they read has no current row.
int32_t n64RomSize();
int32_t n64SaveType();
int32_t n64RamSize();
void selectN64RomSize(int32_t value);
void selectN64SaveType(int32_t value);
void selectN64RamSize(int32_t value);
void fillN64RamSizes(int32_t index);

int32_t sfcRomSize();
int32_t sfcMapper();
int32_t sfcRamSize();
void selectSfcRomSize(int32_t value);
void selectSfcMapper(int32_t value);
void selectSfcRamSize(int32_t value);

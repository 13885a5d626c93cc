/*
 * Fills the panel for SFC/SNES cartridges and answers its callbacks from the widgets kept in
 * sfcWidgets. installSfcSettings records the widgets and sets the slots before building, and every
 * getter and selector looks up its box through sfcWidgets. Each of the three choice boxes maps
 * straight onto its own table, so a row index reads the value at the same index.
 */
#include "app/settings_choice_rows.h"

#include "app/settings.h"

#include <QCheckBox>
#include <QLabel>

namespace {

QComboBox *mapperBox() { return sfcWidgets.boxes[1]; }
QComboBox *romSizeBox() { return sfcWidgets.boxes[2]; }
QComboBox *ramSizeBox() { return sfcWidgets.boxes[3]; }

} // namespace

void installSfcSettings(Settings *panel)
{
    // Must come first, because the build and every callback reach the widgets only through
    // sfcWidgets.
    rememberPanelWidgets(sfcWidgets, panel);
    panel->verifyCheck2->setVisible(false);
    panel->getRomSize = sfcRomSize;
    panel->getMapper = sfcMapper;
    panel->getRamSize = sfcRamSize;
    panel->getVerify = verifyChecked;
    panel->selectRomSize = selectSfcRomSize;
    panel->selectSaveType = selectSfcMapper;
    panel->selectRamSize = selectSfcRamSize;
    // No connection: the boxes of this panel do not depend on each other.
    buildSfcSettings();
}

void buildSfcSettings()
{
    resetVerifyChoice(sfcWidgets);
    sfcWidgets.labels[0]->setText(QStringLiteral("SYS TYPE:"));
    sfcWidgets.labels[1]->setText(QStringLiteral("MMC TYPE:"));
    sfcWidgets.labels[2]->setText(QStringLiteral("ROM SIZE:"));
    sfcWidgets.labels[3]->setText(QStringLiteral("RAM SIZE:"));
    sfcWidgets.boxes[0]->addItem(QStringLiteral("SFC/SNES"));
    addChoiceNames(mapperBox(), sfcMappers);
    addChoiceNames(romSizeBox(), sfcRomSizes);
    // Nothing is selected afterwards, so each box starts on its first row: LOROM, 1 Mbit and 16
    // Kbit.
    addChoiceNames(ramSizeBox(), sfcRamSizes);
}

int32_t sfcRomSize() { return currentChoiceValue(romSizeBox(), sfcRomSizes); }
int32_t sfcMapper() { return currentChoiceValue(mapperBox(), sfcMappers); }
int32_t sfcRamSize() { return currentChoiceValue(ramSizeBox(), sfcRamSizes); }

void selectSfcRomSize(int32_t value) { selectChoiceValue(romSizeBox(), sfcRomSizes, value); }
void selectSfcMapper(int32_t value) { selectChoiceValue(mapperBox(), sfcMappers, value); }
// Example: selectSfcRamSize(8192) makes row 2, 64 Kbit, current, and sfcRamSize then answers 8192;
// a value in no row changes nothing.
void selectSfcRamSize(int32_t value) { selectChoiceValue(ramSizeBox(), sfcRamSizes, value); }

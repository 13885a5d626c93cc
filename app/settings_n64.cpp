/*
 * Fills the panel for N64 cartridges and answers the panel's callbacks from the widgets kept in
 * n64Widgets. installN64Settings has to run first: it records the widgets, sets the callback slots
 * and connects box 2's index changes before it builds, and every other function here reaches the
 * widgets only through n64Widgets. Box 2 holds save types and box 4 holds only the sizes of the
 * current save type, picked by withRamSizeTable. So every read or selection of a RAM size goes
 * through the current save type.
 */
#include "app/settings_choice_rows.h"

#include "app/settings.h"

#include <QCheckBox>
#include <QLabel>
#include <iterator>

namespace {

QComboBox *saveTypeBox() { return n64Widgets.boxes[1]; }
QComboBox *romSizeBox() { return n64Widgets.boxes[2]; }
QComboBox *ramSizeBox() { return n64Widgets.boxes[3]; }

// Calls f with the size table that belongs to a save-type value; false when
// the value names none.
template <typename F>
bool withRamSizeTable(int32_t saveType, F f)
{
    // Example: saveType 2 (EEP) hands f the two-row table of 512 and 2048 bytes, while the -1 from
    // an empty box 2 falls to default.
    switch (saveType) {
    case 1:
        f(n64SramSizes);
        return true;
    case 2:
        f(n64EepSizes);
        return true;
    case 3:
        f(n64FlashSizes);
        return true;
    default:
        return false;
    }
}

} // namespace

void installN64Settings(Settings *panel)
{
    // Must come first, because the build and every callback reach the widgets only through
    // n64Widgets.
    rememberPanelWidgets(n64Widgets, panel);
    panel->verifyCheck2->setVisible(false);
    panel->getRomSize = n64RomSize;
    panel->getSaveType = n64SaveType;
    panel->getRamSize = n64RamSize;
    panel->getVerify = verifyChecked;
    panel->selectRomSize = selectN64RomSize;
    panel->selectSaveType = selectN64SaveType;
    panel->selectRamSize = selectN64RamSize;
    panel->onTypeChanged = fillN64RamSizes;
    QObject::connect(panel->mmcTypeCombo, SIGNAL(currentIndexChanged(int)), panel, SLOT(set_cb3(int)));
    buildN64Settings();
}

void buildN64Settings()
{
    resetVerifyChoice(n64Widgets);
    n64Widgets.labels[0]->setText(QStringLiteral("SYS TYPE:"));
    n64Widgets.labels[1]->setText(QStringLiteral("RAM TYPE:"));
    n64Widgets.labels[2]->setText(QStringLiteral("ROM SIZE:"));
    n64Widgets.labels[3]->setText(QStringLiteral("RAM SIZE:"));
    n64Widgets.boxes[0]->addItem(QStringLiteral("N64"));
    // The first save type becomes current as it is added, and the connection
    // fills box 4 already here.
    addChoiceNames(saveTypeBox(), n64SaveTypes);
    addChoiceNames(romSizeBox(), n64RomSizes);
    // Row 0 is already current after the adding, so this changes no index and emits no signal; the
    // loop below fills box 4 itself.
    selectChoiceValue(saveTypeBox(), n64SaveTypes, 1);
    for (const N64Choice &row : n64SaveTypes) {
        // The id of each save-type row equals its index in the table, which is what
        // fillN64RamSizes expects.
        if (row.value == 1)
            fillN64RamSizes(row.id);
    }
}

void fillN64RamSizes(int32_t index)
{
    QComboBox *box = ramSizeBox();
    if (!box)
        return;
    // Clearing first means repeated fills, from the connection and from the build, leave a single
    // copy of the sizes.
    box->clear();
    if (index < 0 || index >= static_cast<int32_t>(std::size(n64SaveTypes)))
        return;   // box 2 reports -1 when it is emptied
    // Example: index 2 is FLASH RAM, value 3, so the box gets the one row 1 Mbit.
    withRamSizeTable(n64SaveTypes[index].value, [box](const auto &table) { addChoiceNames(box, table); });
}

int32_t n64RomSize() { return currentChoiceValue(romSizeBox(), n64RomSizes); }

int32_t n64SaveType() { return currentChoiceValue(saveTypeBox(), n64SaveTypes); }

// Example: save type EEP with row 1 of box 4 current gives 2048; an empty box 2 or box 4 gives -1.
int32_t n64RamSize()
{
    int32_t size = -1;
    withRamSizeTable(n64SaveType(), [&size](const auto &table) { size = currentChoiceValue(ramSizeBox(), table); });
    return size;
}

void selectN64RomSize(int32_t value) { selectChoiceValue(romSizeBox(), n64RomSizes, value); }

// A new save type refills box 4, so callers set the save type first.
void selectN64SaveType(int32_t value) { selectChoiceValue(saveTypeBox(), n64SaveTypes, value); }

// A value missing from the current save type's table, such as 512 while SRAM is current, leaves
// box 4 unchanged.
void selectN64RamSize(int32_t value)
{
    withRamSizeTable(n64SaveType(), [value](const auto &table) { selectChoiceValue(ramSizeBox(), table, value); });
}

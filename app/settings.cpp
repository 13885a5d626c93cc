/*
 * Builds the settings panel: four label and combo pairs in two columns, two verify checks, and
 * callback pointers that console-specific installers fill. setConsoleType puts back placeholder
 * labels and null callbacks. It then lets the N64 or SFC installer take over, while any other type
 * keeps the generic panel. set_cb3 forwards a change to onTypeChanged only when a variant has
 * installed one.
 */
#include "app/settings.h"

#include "app/settings_variants.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// Console types with their own variant; they match the settingsType field of the console records.
constexpr int kN64Type = 16;
constexpr int kSfcType = 15;
} // namespace

Settings::Settings(QWidget *parent)
    : QGroupBox(tr("Settings"), parent)
{
    leftLabelColumn = new QVBoxLayout;
    leftComboColumn = new QVBoxLayout;
    rightLabelColumn = new QVBoxLayout;
    rightComboColumn = new QVBoxLayout;
    choiceRow = new QHBoxLayout;
    verifyRow = new QHBoxLayout;
    panelLayout = new QVBoxLayout;

    sysTypeLabel = new QLabel(tr("SYS TYPE:"), this);
    mmcTypeLabel = new QLabel(tr("MMC TYPE:"), this);
    romSizeLabel = new QLabel(tr("ROM SIZE:"), this);
    ramSizeLabel = new QLabel(tr("RAM SIZE:"), this);

    sysTypeCombo = new QComboBox(this);
    mmcTypeCombo = new QComboBox(this);
    romSizeCombo = new QComboBox(this);
    ramSizeCombo = new QComboBox(this);

    verifyCheck1 = new QCheckBox(tr("Verify 1"), this);
    verifyCheck2 = new QCheckBox(tr("Verify 2"), this);

    leftLabelColumn->addWidget(sysTypeLabel);
    leftLabelColumn->addWidget(mmcTypeLabel);
    leftComboColumn->addWidget(sysTypeCombo);
    leftComboColumn->addWidget(mmcTypeCombo);
    rightLabelColumn->addWidget(romSizeLabel);
    rightLabelColumn->addWidget(ramSizeLabel);
    rightComboColumn->addWidget(romSizeCombo);
    rightComboColumn->addWidget(ramSizeCombo);
    choiceRow->addLayout(leftLabelColumn);
    choiceRow->addLayout(leftComboColumn);
    choiceRow->addLayout(rightLabelColumn);
    choiceRow->addLayout(rightComboColumn);
    verifyRow->addWidget(verifyCheck1);
    verifyRow->addWidget(verifyCheck2);
    panelLayout->addLayout(choiceRow);
    panelLayout->addLayout(verifyRow);
    setLayout(panelLayout);

    // Every getter starts null, so a request made before any console is chosen reads -1 through
    // askGetter.
    clearCallbacks();
}

Settings::~Settings() = default;

void Settings::clearCallbacks()
{
    getRomSize = nullptr;
    getMapper = nullptr;
    getSaveType = nullptr;
    getRamSize = nullptr;
    getVerify = nullptr;
    selectRomSize = nullptr;
    spareSelect = nullptr;
    selectSaveType = nullptr;
    selectRamSize = nullptr;
    onTypeChanged = nullptr;
}

void Settings::setConsoleType(int type)
{
    // Emptying box 2 while the N64 variant is in force still reaches its
    // onTypeChanged (with -1) through the connection; that only empties box 4.
    QComboBox *const boxes[] = {sysTypeCombo, mmcTypeCombo, romSizeCombo, ramSizeCombo};
    QLabel *const labels[] = {sysTypeLabel, mmcTypeLabel, romSizeLabel, ramSizeLabel};
    for (int n = 0; n < 4; ++n) {
        // Only a box that has items is cleared, so empty boxes raise no index change.
        if (boxes[n]->count() > 0)
            boxes[n]->clear();
        labels[n]->setText(QStringLiteral("XXX XXXX:"));
    }
    // Callbacks are dropped after the boxes are emptied, so a signal raised by clearing still
    // finds the previous variant's handlers.
    clearCallbacks();
    verifyCheck1->setText(QStringLiteral("Verify."));
    verifyCheck2->setText(QStringLiteral("Verify."));
    // Removes every connection from box 2 so the next installer starts without the previous
    // variant's; it comes after the clearing on purpose.
    mmcTypeCombo->disconnect();

    switch (type) {
    case kN64Type:
        installN64Settings(this);
        break;
    case kSfcType:
        installSfcSettings(this);
        break;
    default:
        // Only the generic case makes the second check visible again here.
        verifyCheck2->setVisible(true);
        break;
    }
}

// With no variant handler installed, an index change is ignored.
void Settings::set_cb3(int index)
{
    if (onTypeChanged)
        onTypeChanged(index);
}

#pragma once
// The settings panel: cartridge choices of the selected console, handed out
// only through the callback slots that the installed variant fills.

#include <QGroupBox>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

using SettingsGetter = int32_t (*)();
using SettingsSelector = void (*)(int32_t);

class Settings : public QGroupBox {
    Q_OBJECT
public:
    explicit Settings(QWidget *parent);
    ~Settings() override;

    // Rebuilds the panel: 16 N64, 15 SFC/SNES, anything else the generic panel.
    void setConsoleType(int type);

    QComboBox *sysTypeCombo;
    QComboBox *mmcTypeCombo;
    QComboBox *romSizeCombo;
    QComboBox *ramSizeCombo;
    QCheckBox *verifyCheck1;
    QCheckBox *verifyCheck2;
    QLabel *sysTypeLabel;
    QLabel *mmcTypeLabel;
    QLabel *romSizeLabel;
    QLabel *ramSizeLabel;
    QVBoxLayout *leftLabelColumn;
    QVBoxLayout *leftComboColumn;
    QVBoxLayout *rightLabelColumn;
    QVBoxLayout *rightComboColumn;
    QHBoxLayout *choiceRow;
    QHBoxLayout *verifyRow;
    QVBoxLayout *panelLayout;

    // Null when the panel offers no such choice.
    SettingsGetter getRomSize;
    SettingsGetter getMapper;
    SettingsGetter getSaveType;
    SettingsGetter getRamSize;
    SettingsGetter getVerify;
    SettingsSelector selectRomSize;
    SettingsSelector spareSelect;
    SettingsSelector selectSaveType;
    SettingsSelector selectRamSize;
    SettingsSelector onTypeChanged;   // takes a row index of box 2

public slots:
    void set_cb3(int index);

private:
    void clearCallbacks();
};

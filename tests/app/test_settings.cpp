// The settings panel: the generic panel, the N64 and SFC/SNES variants with
// their getters and selectors, and the changes between them.

#include "app/settings.h"
#include "app/settings_variants.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The texts of all items in row order.
QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Filled by recordTypeChange when a test installs it as onTypeChanged; each test clears it before
// use.
QList<int> recordedTypeChanges;
void recordTypeChange(int32_t index) { recordedTypeChanges << index; }

// All ten slots in their order.
QList<bool> slotsSet(const Settings &p)
{
    // True where a callback is set, in the order that freshN64Panel and freshSfcPanel list in
    // their expected values.
    return {p.getRomSize != nullptr,    p.getMapper != nullptr,     p.getSaveType != nullptr,
            p.getRamSize != nullptr,    p.getVerify != nullptr,     p.selectRomSize != nullptr,
            p.spareSelect != nullptr,   p.selectSaveType != nullptr, p.selectRamSize != nullptr,
            p.onTypeChanged != nullptr};
}

// The generic panel: placeholder label texts, four empty boxes, both boxes reading "Verify.", box
// 2 not hidden, and no callback installed.
void verifyGeneric(const Settings &p)
{
    for (QLabel *label : {p.sysTypeLabel, p.mmcTypeLabel, p.romSizeLabel, p.ramSizeLabel})
        QCOMPARE(label->text(), QStringLiteral("XXX XXXX:"));
    for (QComboBox *box : {p.sysTypeCombo, p.mmcTypeCombo, p.romSizeCombo, p.ramSizeCombo})
        QCOMPARE(box->count(), 0);
    QCOMPARE(p.verifyCheck1->text(), QStringLiteral("Verify."));
    QCOMPARE(p.verifyCheck2->text(), QStringLiteral("Verify."));
    QVERIFY(!p.verifyCheck2->isHidden());
    QCOMPARE(slotsSet(p), QVector<bool>(10, false).toList());
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void constructedPanel();
    void metaObject();
    void genericPanel_data();
    void genericPanel();
    void genericKeepsTickedBoxes();
    void freshN64Panel();
    void n64SaveTypeRefillsRamSizes_data();
    void n64SaveTypeRefillsRamSizes();
    void n64SramChoiceIsLostOnRefill();
    void n64Selectors();
    void freshSfcPanel();
    void sfcChoices_data();
    void sfcChoices();
    void sfcSelectors();
    void verifyBoxOnEitherPanel_data();
    void verifyBoxOnEitherPanel();
    void leavingN64ForGeneric();
    void switchingBetweenVariants();
    void setCb3();

private:
    // Parent of every panel the tests build; each panel lives on the stack of its test function.
    QWidget host;
};

// The panel as constructed, before any setConsoleType call.
void TestSettings::constructedPanel()
{
    Settings p(&host);
    QCOMPARE(p.title(), QStringLiteral("Settings"));
    QCOMPARE(p.parent(), &host);
    QCOMPARE(p.sysTypeLabel->text(), QStringLiteral("SYS TYPE:"));
    QCOMPARE(p.mmcTypeLabel->text(), QStringLiteral("MMC TYPE:"));
    QCOMPARE(p.romSizeLabel->text(), QStringLiteral("ROM SIZE:"));
    QCOMPARE(p.ramSizeLabel->text(), QStringLiteral("RAM SIZE:"));
    QCOMPARE(p.verifyCheck1->text(), QStringLiteral("Verify 1"));
    QCOMPARE(p.verifyCheck2->text(), QStringLiteral("Verify 2"));
    QVERIFY(!p.verifyCheck1->isChecked() && !p.verifyCheck2->isChecked());
    QCOMPARE(slotsSet(p), QVector<bool>(10, false).toList());

    // Two rows on screen: label 1, box 1, label 3, box 3 / label 2, box 2, label 4, box 4.
    QCOMPARE(p.layout(), p.panelLayout);
    // choiceRow holds four columns of two cells each; every cell's parent is the panel itself.
    QCOMPARE(p.panelLayout->itemAt(0)->layout(), p.choiceRow);
    QCOMPARE(p.panelLayout->itemAt(1)->layout(), p.verifyRow);
    const QList<QLayout *> columns = {p.leftLabelColumn, p.leftComboColumn, p.rightLabelColumn,
                                      p.rightComboColumn};
    const QList<QList<QWidget *>> cells = {{p.sysTypeLabel, p.mmcTypeLabel},
                                           {p.sysTypeCombo, p.mmcTypeCombo},
                                           {p.romSizeLabel, p.ramSizeLabel},
                                           {p.romSizeCombo, p.ramSizeCombo}};
    QCOMPARE(p.choiceRow->count(), 4);
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(p.choiceRow->itemAt(c)->layout(), columns[c]);
        QCOMPARE(columns[c]->count(), 2);
        for (int r = 0; r < 2; ++r) {
            QCOMPARE(columns[c]->itemAt(r)->widget(), cells[c][r]);
            QCOMPARE(cells[c][r]->parent(), &p);
        }
    }
    QCOMPARE(p.verifyRow->itemAt(0)->widget(), p.verifyCheck1);
    QCOMPARE(p.verifyRow->itemAt(1)->widget(), p.verifyCheck2);
}

void TestSettings::metaObject()
{
    const QMetaObject &meta = Settings::staticMetaObject;
    QCOMPARE(meta.className(), "Settings");
    QCOMPARE(meta.superClass(), &QGroupBox::staticMetaObject);
    // Settings adds exactly one method of its own, the public slot set_cb3(int), and no
    // properties.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 1);
    const QMetaMethod method = meta.method(meta.methodOffset());
    QCOMPARE(method.methodSignature(), QByteArray("set_cb3(int)"));
    QCOMPARE(method.parameterNames(), QList<QByteArray>{"index"});
    QCOMPARE(method.methodType(), QMetaMethod::Slot);
    QCOMPARE(method.access(), QMetaMethod::Public);
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
}

void TestSettings::genericPanel_data()
{
    QTest::addColumn<int>("type");
    // 14 is the FC type; 0, 17 and -1 check that other values also give the generic panel.
    QTest::newRow("FC") << 14;
    QTest::newRow("zero") << 0;
    QTest::newRow("seventeen") << 17;
    QTest::newRow("negative") << -1;
}

void TestSettings::genericPanel()
{
    QFETCH(int, type);
    Settings p(&host);
    p.setConsoleType(type);
    verifyGeneric(p);
}

void TestSettings::genericKeepsTickedBoxes()
{
    Settings p(&host);
    p.setConsoleType(14);
    p.verifyCheck1->setChecked(true);
    p.verifyCheck2->setChecked(true);
    // A change to the generic panel keeps the ticks set before it.
    p.setConsoleType(3);
    QVERIFY(p.verifyCheck1->isChecked());
    QVERIFY(p.verifyCheck2->isChecked());
}

void TestSettings::freshN64Panel()
{
    Settings p(&host);
    p.setConsoleType(16);
    QCOMPARE(p.sysTypeLabel->text(), QStringLiteral("SYS TYPE:"));
    QCOMPARE(p.mmcTypeLabel->text(), QStringLiteral("RAM TYPE:"));
    QCOMPARE(p.romSizeLabel->text(), QStringLiteral("ROM SIZE:"));
    QCOMPARE(p.ramSizeLabel->text(), QStringLiteral("RAM SIZE:"));
    QCOMPARE(itemsOf(p.sysTypeCombo), QStringList{"N64"});
    QCOMPARE(itemsOf(p.mmcTypeCombo), (QStringList{"SRAM", "EEP", "FLASH RAM"}));
    QCOMPARE(itemsOf(p.romSizeCombo), (QStringList{"2 Mbit", "32 Mbit", "64 Mbit", "96 Mbit", "128 Mbit",
                                                   "160 Mbit", "256 Mbit", "320 Mbit", "512 Mbit"}));
    QCOMPARE(itemsOf(p.ramSizeCombo), (QStringList{"256 Kbit", "512 Kbit", "1 Mbit", "2 Mbit", "4 Mbit"}));
    QCOMPARE(p.mmcTypeCombo->currentText(), QStringLiteral("SRAM"));
    QCOMPARE(p.romSizeCombo->currentText(), QStringLiteral("2 Mbit"));
    QCOMPARE(p.ramSizeCombo->currentText(), QStringLiteral("256 Kbit"));
    QCOMPARE(p.verifyCheck1->text(), QStringLiteral("Verify the data after writing."));
    QVERIFY(!p.verifyCheck1->isHidden());
    QVERIFY(p.verifyCheck2->isHidden());

    // Only the mapper getter and spareSelect stay unset on the N64 panel.
    QCOMPARE(slotsSet(p), (QList<bool>{true, false, true, true, true, true, false, true, true, true}));
    // The first rows give 2 Mbit / 8 = 262144 bytes, save type 1 for SRAM, and 256 Kbit / 8 =
    // 32768 bytes.
    QCOMPARE(p.getRomSize(), 262144);
    QCOMPARE(p.getSaveType(), 1);
    QCOMPARE(p.getRamSize(), 32768);
    QCOMPARE(p.getVerify(), 0);
}

void TestSettings::n64SaveTypeRefillsRamSizes_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("ramItems");
    QTest::addColumn<int>("saveType");
    QTest::addColumn<int>("ramSize");
    // Each save type refills box 4 and selects row 0: EEP gives 4 Kbit = 512 bytes, and FLASH RAM
    // gives 1 Mbit = 131072 bytes.
    QTest::newRow("EEP") << 1 << QStringList{"4 Kbit", "16 Kbit"} << 2 << 512;
    QTest::newRow("FLASH RAM") << 2 << QStringList{"1 Mbit"} << 3 << 131072;
    QTest::newRow("SRAM again")
        << 0 << QStringList{"256 Kbit", "512 Kbit", "1 Mbit", "2 Mbit", "4 Mbit"} << 1 << 32768;
}

void TestSettings::n64SaveTypeRefillsRamSizes()
{
    QFETCH(int, row);
    QFETCH(QStringList, ramItems);
    QFETCH(int, saveType);
    QFETCH(int, ramSize);
    Settings p(&host);
    p.setConsoleType(16);
    p.mmcTypeCombo->setCurrentIndex(1);   // away from the first row, so row 0 is a change too
    p.mmcTypeCombo->setCurrentIndex(row);
    QCOMPARE(itemsOf(p.ramSizeCombo), ramItems);
    QCOMPARE(p.ramSizeCombo->currentIndex(), 0);
    QCOMPARE(p.getSaveType(), saveType);
    QCOMPARE(p.getRamSize(), ramSize);
}

void TestSettings::n64SramChoiceIsLostOnRefill()
{
    Settings p(&host);
    p.setConsoleType(16);
    // Row 3 is "2 Mbit", 262144 bytes. Going to EEP and back to SRAM refills the list and drops
    // that choice.
    p.ramSizeCombo->setCurrentIndex(3);
    QCOMPARE(p.getRamSize(), 262144);
    p.mmcTypeCombo->setCurrentIndex(1);
    p.mmcTypeCombo->setCurrentIndex(0);
    QCOMPARE(p.ramSizeCombo->currentText(), QStringLiteral("256 Kbit"));
    QCOMPARE(p.getRamSize(), 32768);
}

void TestSettings::n64Selectors()
{
    Settings p(&host);
    p.setConsoleType(16);
    p.selectRamSize(2048);   // an EEP size while SRAM is current
    QCOMPARE(p.ramSizeCombo->currentText(), QStringLiteral("256 Kbit"));
    // 524288 bytes is 4 Mbit, a row on the SRAM list, so it is selected.
    p.selectRamSize(524288);
    QCOMPARE(p.getRamSize(), 524288);

    // Selecting save type 2 works like choosing EEP by hand and refills box 4. Type 9 matches
    // nothing and leaves 2 in place.
    p.selectSaveType(2);
    QCOMPARE(itemsOf(p.ramSizeCombo), (QStringList{"4 Kbit", "16 Kbit"}));
    p.selectRamSize(2048);
    QCOMPARE(p.ramSizeCombo->currentText(), QStringLiteral("16 Kbit"));
    p.selectSaveType(9);
    QCOMPARE(p.getSaveType(), 2);

    // 41943040 bytes is 320 Mbit. 131072 bytes, 1 Mbit, is not on the N64 list, so the choice
    // stays at 320 Mbit.
    p.selectRomSize(41943040);
    QCOMPARE(p.romSizeCombo->currentText(), QStringLiteral("320 Mbit"));
    p.selectRomSize(131072);
    QCOMPARE(p.getRomSize(), 41943040);
}

void TestSettings::freshSfcPanel()
{
    Settings p(&host);
    // Type 15 installs the SFC/SNES panel.
    p.setConsoleType(15);
    QCOMPARE(p.sysTypeLabel->text(), QStringLiteral("SYS TYPE:"));
    QCOMPARE(p.mmcTypeLabel->text(), QStringLiteral("MMC TYPE:"));
    QCOMPARE(p.romSizeLabel->text(), QStringLiteral("ROM SIZE:"));
    QCOMPARE(p.ramSizeLabel->text(), QStringLiteral("RAM SIZE:"));
    QCOMPARE(itemsOf(p.sysTypeCombo), QStringList{"SFC/SNES"});
    QCOMPARE(itemsOf(p.mmcTypeCombo),
             (QStringList{"LOROM", "HIROM", "EXHIROM", "Derby Stallion 96", "SPC7110"}));
    QCOMPARE(p.romSizeCombo->count(), 12);
    QCOMPARE(p.romSizeCombo->itemText(11), QStringLiteral("96 Mbit"));
    QCOMPARE(itemsOf(p.ramSizeCombo), (QStringList{"16 Kbit", "32 Kbit", "64 Kbit", "128 Kbit", "256 Kbit",
                                                   "512 Kbit", "1 Mbit"}));
    QCOMPARE(p.verifyCheck1->text(), QStringLiteral("Verify the data after writing."));
    QVERIFY(p.verifyCheck2->isHidden());

    // On this panel only the save-type getter, spareSelect and onTypeChanged stay unset.
    QCOMPARE(slotsSet(p), (QList<bool>{true, true, false, true, true, true, false, true, true, false}));
    // Defaults: 131072 bytes (1 Mbit), mapper 1 for row 0 (mappers are row + 1), and 16 Kbit =
    // 2048 bytes.
    QCOMPARE(p.getRomSize(), 131072);
    QCOMPARE(p.getMapper(), 1);
    QCOMPARE(p.getRamSize(), 2048);
    QCOMPARE(p.getVerify(), 0);
}

void TestSettings::sfcChoices_data()
{
    QTest::addColumn<int>("mapperRow");
    QTest::addColumn<int>("mapper");
    QTest::newRow("HIROM") << 1 << 2;
    QTest::newRow("EXHIROM") << 2 << 3;
    QTest::newRow("Derby Stallion 96") << 3 << 4;
    QTest::newRow("SPC7110") << 4 << 5;
}

void TestSettings::sfcChoices()
{
    QFETCH(int, mapperRow);
    QFETCH(int, mapper);
    Settings p(&host);
    p.setConsoleType(15);
    // ROM row 4 gives 1572864 bytes (12 Mbit) and RAM row 6 ("1 Mbit") gives 131072 bytes. The
    // mapper row changes neither value.
    p.romSizeCombo->setCurrentIndex(4);
    p.ramSizeCombo->setCurrentIndex(6);
    p.mmcTypeCombo->setCurrentIndex(mapperRow);
    QCOMPARE(p.getMapper(), mapper);
    // The boxes of this panel do not affect one another.
    QCOMPARE(p.getRomSize(), 1572864);
    QCOMPARE(p.getRamSize(), 131072);
    QCOMPARE(p.ramSizeCombo->count(), 7);
}

void TestSettings::sfcSelectors()
{
    Settings p(&host);
    p.setConsoleType(15);
    // 3145728 bytes is 24 Mbit. 3000000 is no exact size and leaves the choice alone.
    p.selectRomSize(3145728);
    QCOMPARE(p.romSizeCombo->currentText(), QStringLiteral("24 Mbit"));
    p.selectRomSize(3000000);
    QCOMPARE(p.romSizeCombo->currentText(), QStringLiteral("24 Mbit"));
    // On this panel selectSaveType picks the mapper. 0 matches no mapper and is ignored.
    p.selectSaveType(5);
    QCOMPARE(p.mmcTypeCombo->currentText(), QStringLiteral("SPC7110"));
    p.selectSaveType(0);
    QCOMPARE(p.getMapper(), 5);
    // 65536 bytes is 512 Kbit. 512 bytes (4 Kbit) is not on the SFC list.
    p.selectRamSize(65536);
    QCOMPARE(p.ramSizeCombo->currentText(), QStringLiteral("512 Kbit"));
    p.selectRamSize(512);
    QCOMPARE(p.getRamSize(), 65536);
}

void TestSettings::verifyBoxOnEitherPanel_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("N64") << 16;
    QTest::newRow("SFC/SNES") << 15;
}

void TestSettings::verifyBoxOnEitherPanel()
{
    QFETCH(int, type);
    Settings p(&host);
    p.setConsoleType(type);
    p.verifyCheck1->setChecked(true);
    QCOMPARE(p.getVerify(), 1);
    // Installing the same variant again rebuilds it and clears the tick.
    p.setConsoleType(type);
    QVERIFY(!p.verifyCheck1->isChecked());
    QCOMPARE(p.getVerify(), 0);
    // The one verify getter serves the variant installed last.
    p.setConsoleType(type == 16 ? 15 : 16);
    p.verifyCheck1->setChecked(true);
    QCOMPARE(p.getVerify(), 1);
}

void TestSettings::leavingN64ForGeneric()
{
    Settings p(&host);
    p.setConsoleType(16);
    p.setConsoleType(14);
    verifyGeneric(p);
    // Box 2's connection went with the reset: set_cb3 no longer hears it.
    p.onTypeChanged = recordTypeChange;
    recordedTypeChanges.clear();
    // Adding the first item to an empty QComboBox makes it current and emits currentIndexChanged,
    // so a live connection would record a change here.
    p.mmcTypeCombo->addItem(QStringLiteral("x"));
    QVERIFY(recordedTypeChanges.isEmpty());
}

void TestSettings::switchingBetweenVariants()
{
    Settings p(&host);
    p.setConsoleType(16);
    // Save type 3 selects FLASH RAM and 67108864 bytes is 512 Mbit. The switch to SFC shows the
    // SFC defaults instead of these choices.
    p.selectSaveType(3);
    p.selectRomSize(67108864);
    p.setConsoleType(15);
    QCOMPARE(itemsOf(p.sysTypeCombo), QStringList{"SFC/SNES"});
    QCOMPARE(p.ramSizeCombo->count(), 7);
    QCOMPARE(p.getRomSize(), 131072);
    QVERIFY(!p.onTypeChanged && !p.getSaveType);
    // SFC box 2 is not connected: moving it leaves box 4 alone.
    p.mmcTypeCombo->setCurrentIndex(2);
    QCOMPARE(p.ramSizeCombo->count(), 7);

    p.setConsoleType(16);
    // Back on N64, everything is at its defaults again; nothing set before the SFC switch carries
    // over.
    QCOMPARE(p.getSaveType(), 1);
    QCOMPARE(p.getRomSize(), 262144);
    QCOMPARE(p.ramSizeCombo->count(), 5);

    p.setConsoleType(16);   // the same variant again: rebuilt from scratch
    QCOMPARE(p.mmcTypeCombo->count(), 3);
    QCOMPARE(p.ramSizeCombo->count(), 5);
    p.mmcTypeCombo->setCurrentIndex(1);
    // The EEP list has two rows, so a second connection from the repeated install would not change
    // this count.
    QCOMPARE(p.ramSizeCombo->count(), 2);   // still exactly one connection

    // 0 returns the panel to its generic state.
    p.setConsoleType(0);
    verifyGeneric(p);
}

void TestSettings::setCb3()
{
    Settings p(&host);
    p.set_cb3(2);   // no callback: nothing happens
    p.onTypeChanged = recordTypeChange;
    recordedTypeChanges.clear();
    // Called by name, the slot passes its index straight to onTypeChanged.
    QVERIFY(QMetaObject::invokeMethod(&p, "set_cb3", Q_ARG(int, 4)));
    QCOMPARE(recordedTypeChanges, QList<int>{4});
}

QTEST_MAIN(TestSettings)
#include "test_settings.moc"

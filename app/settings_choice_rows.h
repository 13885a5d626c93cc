#pragma once
// What both settings variants do with a choice table and its combo box.

#include "app/settings_variants.h"

#include <QComboBox>
#include <QString>
#include <cstddef>

template <typename Choice, std::size_t N>
void addChoiceNames(QComboBox *box, const Choice (&table)[N])
{
    for (const Choice &row : table)
        box->addItem(QString::fromUtf8(row.name));
}

// The value of the box's current row; -1 when there is none.
template <typename Choice, std::size_t N>
int32_t currentChoiceValue(const QComboBox *box, const Choice (&table)[N])
{
    if (!box)
        return -1;
    const int row = box->currentIndex();
    if (row < 0 || static_cast<std::size_t>(row) >= N)
        return -1;
    return table[row].value;
}

// Makes the first row carrying value current; leaves the box alone otherwise.
template <typename Choice, std::size_t N>
void selectChoiceValue(QComboBox *box, const Choice (&table)[N], int32_t value)
{
    if (!box)
        return;
    for (std::size_t row = 0; row < N; ++row) {
        if (table[row].value == value) {
            box->setCurrentIndex(static_cast<int>(row));
            return;
        }
    }
}

// Writes the panel's labels, boxes and check box 1 into a variant's set.
void rememberPanelWidgets(PanelWidgets &widgets, Settings *panel);
// Check box 1 as a variant's build leaves it.
void resetVerifyChoice(const PanelWidgets &widgets);

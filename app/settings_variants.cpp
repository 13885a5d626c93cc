/*
 * Holds the widget sets of both variants and the helpers they share. rememberPanelWidgets fills a
 * set from a panel and marks it as the installed one, and verifyChecked reads check box 1 of that
 * set.
 */
#include "app/settings_choice_rows.h"

#include "app/settings.h"

#include <QCheckBox>
#include <QLabel>

PanelWidgets n64Widgets;
PanelWidgets sfcWidgets;

namespace {
// verifyChecked serves both variants: it reads the set installed last.
const PanelWidgets *installedWidgets = nullptr;
} // namespace

void rememberPanelWidgets(PanelWidgets &widgets, Settings *panel)
{
    widgets.labels[0] = panel->sysTypeLabel;
    widgets.labels[1] = panel->mmcTypeLabel;
    widgets.labels[2] = panel->romSizeLabel;
    widgets.labels[3] = panel->ramSizeLabel;
    widgets.boxes[0] = panel->sysTypeCombo;
    widgets.boxes[1] = panel->mmcTypeCombo;
    widgets.boxes[2] = panel->romSizeCombo;
    widgets.boxes[3] = panel->ramSizeCombo;
    widgets.verify = panel->verifyCheck1;
    installedWidgets = &widgets;
}

void resetVerifyChoice(const PanelWidgets &widgets)
{
    widgets.verify->setText(QStringLiteral("Verify the data after writing."));
    widgets.verify->setVisible(true);
    widgets.verify->setChecked(false);
}

// Gives -1 when no variant has been installed or when the check box has been destroyed, which the
// QPointer reports as null.
int32_t verifyChecked()
{
    if (!installedWidgets || !installedWidgets->verify)
        return -1;
    return installedWidgets->verify->isChecked() ? 1 : 0;
}

/*
 * Puts the toolkit's save and open dialogs behind the two replaceable pointers. Each wrapper only
 * forwards its arguments, and an empty string comes back when the user cancels.
 */
#include "app/file_dialogs.h"

#include <QFileDialog>

namespace {

QString systemSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
                           const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

QString systemOpenFileName(QWidget *parent, const QString &caption, const QString &directory,
                           const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

} // namespace

FileDialogFunction askSaveFileName = systemSaveFileName;
FileDialogFunction askOpenFileName = systemOpenFileName;

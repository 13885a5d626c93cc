#pragma once
// The two file dialogs of the requests, behind pointers that tests replace to
// answer the dialog themselves.

#include <QString>

class QWidget;

using FileDialogFunction = QString (*)(QWidget *parent, const QString &caption,
                                       const QString &directory, const QString &filter);

// QFileDialog::getSaveFileName and QFileDialog::getOpenFileName by default.
extern FileDialogFunction askSaveFileName;
extern FileDialogFunction askOpenFileName;

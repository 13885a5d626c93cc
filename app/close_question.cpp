/*
 * Builds the warning asked when the window closes during a run, and hands it to a runner that can
 * be replaced. Only the Close button counts as consent.
 */
#include "app/close_question.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

int execQuestion(QMessageBox &question) { return question.exec(); }

// Translates in the "MainTab" context, so these texts share the window's translation entries.
QString tr(const char *text) { return QCoreApplication::translate("MainTab", text); }

} // namespace

// Starts as a plain exec; a test assigns its own runner before the question is asked.
CloseQuestionRunner runCloseQuestion = execQuestion;

bool confirmCloseWhileRunning(QWidget *parent, bool updateRuns)
{
    QMessageBox question(parent);
    question.setIcon(QMessageBox::Warning);
    if (updateRuns) {
        question.setText(tr("A firmware update is still running."));
        // An update stopped half-way leaves no application firmware to start.
        question.setInformativeText(tr("If it is stopped now, the device may be left in its bootloader "
                                       "(Update can be run again).\nStop it and close the window?"));
    } else {
        question.setText(tr("An operation is still running."));
        question.setInformativeText(tr("Stop it and close the window?"));
    }
    question.setStandardButtons(QMessageBox::Close | QMessageBox::Cancel);
    question.button(QMessageBox::Close)->setText(tr("Stop and close"));
    // Enter and Escape both land on Cancel, so a stray key never stops the run.
    question.setDefaultButton(QMessageBox::Cancel);
    question.setEscapeButton(QMessageBox::Cancel);
    // Any other result, such as Cancel or closing the box itself, keeps the window open.
    return runCloseQuestion(question) == QMessageBox::Close;
}

#pragma once
// The one question the program asks of its own: closing the window ends the
// process, and with it an operation that still runs.

class QMessageBox;
class QWidget;

// Asks whether to stop the running operation and close; "Cancel", the
// default, keeps both. For an update it warns that the device may be left in
// its bootloader. True when the user confirms.
bool confirmCloseWhileRunning(QWidget *parent, bool updateRuns);

// Shows the question and returns the button pressed: QMessageBox::exec by
// default; tests answer the question themselves.
using CloseQuestionRunner = int (*)(QMessageBox &question);
extern CloseQuestionRunner runCloseQuestion;

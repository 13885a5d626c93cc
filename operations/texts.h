#pragma once
// Joining the engines' fixed texts with names and numbers.

#include <QString>

// text (UTF-8) followed directly by tail.
QString concatText(const char *text, const QString &tail);

/*
 * Builds engine messages from a UTF-8 fixed text followed by a QString.
 */
#include "operations/texts.h"

QString concatText(const char *text, const QString &tail)
{
    return QString::fromUtf8(text) + tail;
}

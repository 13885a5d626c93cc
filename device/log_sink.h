#pragma once
// Where the device link's own lines go. The link knows no window: whoever
// shows the lines installs a sink, and until one is installed every line is
// dropped.

#include <QString>

enum class LogLineKind { Error, Message, Ok };

// Called on whichever thread wrote the line, so it must take lines from any thread.
using LogSink = void (*)(LogLineKind kind, QString text);

// Null drops every line from then on.
void installLogSink(LogSink sink);
void writeLogLine(LogLineKind kind, QString text);

#pragma once
// The log view and the one thread-safe way to write a line into it.

#include "device/log_sink.h"

#include <QString>
#include <QTextEdit>
#include <mutex>

class Console : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
    void appendErrorLine(QString text);
    void appendMessageLine(QString text);
    void appendOkLine(QString text);
};

// Published by the main window; null before that and after it is withdrawn.
extern Console *logView;
extern std::mutex logViewLock;

// Any thread. On the view's thread the line is appended before this returns;
// elsewhere it is posted in order with the caller's queued signals.
void postLogLine(LogLineKind kind, QString text);

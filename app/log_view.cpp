#include "app/log_view.h"

#include <QMetaObject>
#include <QTextCursor>
#include <QThread>

Console *logView = nullptr;
std::mutex logViewLock;

namespace {

const char *prefixOf(LogLineKind kind)
{
    switch (kind) {
    case LogLineKind::Error:
        return "<span style=\"color:#ff0000;\">";
    case LogLineKind::Message:
        return "<span style=\"color:#ffffff;\">";
    case LogLineKind::Ok:
        break;
    }
    return "<span style=\"color:#00ff00;\">";
}

void appendLine(Console *view, LogLineKind kind, const QString &text)
{
    view->append(QString::fromLatin1(prefixOf(kind)) + text + QStringLiteral("</span></p>"));
    // Follow the newest line even when the user has scrolled up.
    QTextCursor cursor = view->textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
    view->setTextCursor(cursor);
}

} // namespace

void Console::appendErrorLine(QString text) { appendLine(this, LogLineKind::Error, text); }
void Console::appendMessageLine(QString text) { appendLine(this, LogLineKind::Message, text); }
void Console::appendOkLine(QString text) { appendLine(this, LogLineKind::Ok, text); }

void postLogLine(LogLineKind kind, QString text)
{
    std::lock_guard<std::mutex> locker(logViewLock);
    Console *view = logView;
    if (!view)
        return;
    if (QThread::currentThread() == view->thread()) {
        appendLine(view, kind, text);
        return;
    }
    // A queued call with the view as context travels with the worker's queued
    // signals, in posting order, and is discarded if the view is destroyed first.
    QMetaObject::invokeMethod(view, [view, kind, text] { appendLine(view, kind, text); },
                              Qt::QueuedConnection);
}

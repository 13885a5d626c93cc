#pragma once
// Publishing a view as the program's log view, and reading back what it shows.

#include "app/log_view.h"

#include <QColor>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

#include <mutex>

// As the main window does: the device link's lines go to the published view.
inline void publishLogView(Console *view)
{
    installLogSink(postLogLine);
    std::lock_guard<decltype(logViewLock)> locker(logViewLock);
    logView = view;
}

// Publishes a view of its own for one test and withdraws it before it goes.
class PublishedView {
public:
    PublishedView() { publishLogView(&view); }
    ~PublishedView() { publishLogView(nullptr); }
    Console view;
};

// The view's text line by line, the empty lines that the separator leaves at
// its end dropped.
inline QStringList plainLogLines(const Console &view)
{
    QStringList lines = view.toPlainText().split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

inline QColor colourOf(const QTextBlock &block)
{
    return block.begin().fragment().charFormat().foreground().color();
}

// An empty paragraph has no fragment to colour: some tests count it, others not.
enum class EmptyLines { Keep, Skip };

// Each line of the view as "colour|text"; a kept empty line reads "|".
inline QStringList shownLines(const Console &view, EmptyLines empty)
{
    QStringList result;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty()) {
            if (empty == EmptyLines::Keep)
                result << QStringLiteral("|");
            continue;
        }
        const QColor colour = colourOf(block);
        const QString name = colour == Qt::red ? "red" : colour == Qt::green ? "green" : colour == Qt::white ? "white" : "?";
        result << name + '|' + block.text().trimmed();
    }
    return result;
}

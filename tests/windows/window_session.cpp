/*
 * Drives MainTab as a user would. It shows the window and clicks Info, then keeps that log. It
 * clicks Update and polls until the update button is enabled again or the limit passes. It then
 * keeps only the lines that Update added. printWindowSession writes both halves as tagged lines,
 * plus a note for a window not shown or an update that did not end.
 */
#include "tests/windows/window_session.h"

#include "app/log_view.h"
#include "app/main_tab.h"
#include "operations/worker_threads.h"
#include "tests/support/published_log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTest>

#include <cstdio>

WindowSession holdWindowSession(int updateLimitMs)
{
    WindowSession session;
    MainTab window(nullptr);
    window.setWindowFlags(Qt::Window);
    window.show();
    session.windowShown = QTest::qWaitForWindowExposed(&window);

    QTest::mouseClick(window.infoButton, Qt::LeftButton);
    session.infoLines = plainLogLines(*window.logConsole);

    QTest::mouseClick(window.updateButton, Qt::LeftButton);
    QDeadlineTimer deadline(updateLimitMs);
    // Polls every 50 ms, so a limit of 180000 allows up to 3600 waits while events keep running.
    while (!window.updateButton->isEnabled() && !deadline.hasExpired())
        QTest::qWait(50);
    // Ended means both that the button came back and that the worker thread finished within a
    // further 10 s.
    session.updateEnded = window.updateButton->isEnabled() && window.updateThread->wait(10000);
    // Lets queued log appends reach the console before it is read.
    QCoreApplication::processEvents();
    // Drops the first infoLines.size() lines, leaving only Update's.
    session.updateLines = plainLogLines(*window.logConsole).mid(session.infoLines.size());
    return session;
}

void printWindowSession(const WindowSession &session)
{
    for (const QString &line : session.infoLines)
        std::printf("info: %s\n", line.toUtf8().constData());
    for (const QString &line : session.updateLines)
        std::printf("update: %s\n", line.toUtf8().constData());
    if (!session.windowShown)
        std::printf("info: (the window was not shown)\n");
    if (!session.updateEnded)
        std::printf("update: (did not end)\n");
    std::fflush(stdout);
}

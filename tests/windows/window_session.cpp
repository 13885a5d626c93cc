#include "tests/windows/window_session.h"

#include "app/log_view.h"
#include "app/main_tab.h"
#include "operations/worker_threads.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTest>

#include <cstdio>

namespace {

QStringList logLines(const MainTab &window)
{
    QStringList lines = window.logConsole->toPlainText().split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

WindowSession holdWindowSession(int updateLimitMs)
{
    WindowSession session;
    MainTab window(nullptr);
    window.setWindowFlags(Qt::Window);
    window.show();
    session.windowShown = QTest::qWaitForWindowExposed(&window);

    QTest::mouseClick(window.infoButton, Qt::LeftButton);
    session.infoLines = logLines(window);

    QTest::mouseClick(window.updateButton, Qt::LeftButton);
    QDeadlineTimer deadline(updateLimitMs);
    while (!window.updateButton->isEnabled() && !deadline.hasExpired())
        QTest::qWait(50);
    session.updateEnded = window.updateButton->isEnabled() && window.updateThread->wait(10000);
    QCoreApplication::processEvents();
    session.updateLines = logLines(window).mid(session.infoLines.size());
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

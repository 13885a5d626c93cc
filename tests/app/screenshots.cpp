// Saves pictures of the window, the two settings variants, the about dialog
// and the question that closing asks during an update, for looking at the
// program: screenshots <output folder>.

#include "app/app_identity.h"
#include "app/close_question.h"
#include "app/log_view.h"
#include "app/main_tab.h"
#include "app/settings.h"
#include "app/tab_about.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

namespace {

bool save(QWidget *widget, const QDir &folder, const char *name)
{
    // Let the window system map and paint it.
    QEventLoop settle;
    QTimer::singleShot(100, &settle, &QEventLoop::quit);
    settle.exec();
    const QString path = folder.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyDumperIdentity();
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    bool fine = true;

    MainTab window(nullptr);
    window.setWindowFlags(Qt::Window);
    window.show();
    fine &= save(&window, folder, "main-window");

    // A run's worth of lines in every colour, and a bar under way.
    window.setEnabledButtons(false);
    window.msg(QStringLiteral("Start dump rom to file:/home/user/game.nes"));
    window.err(QStringLiteral("Device init error."));
    window.print_error(0);
    window.ok(QStringLiteral("--Device information--"));
    window.setEnabledButtons(false);
    window.setProgress(3, 8);
    fine &= save(&window, folder, "main-window-busy");

    window.settingsPanel->setConsoleType(16);
    fine &= save(&window, folder, "settings-n64");
    window.settingsPanel->setConsoleType(15);
    fine &= save(&window, folder, "settings-sfc");

    TabAbout about(&window);
    about.show();
    fine &= save(&about, folder, "about");
    about.hide();

    // The question that closing asks while an update runs, answered "Cancel".
    static QDir questionFolder;
    static bool questionSaved;
    questionFolder = folder;
    runCloseQuestion = [](QMessageBox &question) {
        question.show();
        questionSaved = save(&question, questionFolder, "close-during-update");
        return int(QMessageBox::Cancel);
    };
    confirmCloseWhileRunning(&window, true);
    fine &= questionSaved;
    return fine ? 0 : 1;
}

#include "app/app_identity.h"
#include "app/main_tab.h"
#include "app/process_end.h"
#include "app/toolkit_environment.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    chooseToolkitIntegrations();
    QApplication app(argc, argv);
    applyDumperIdentity();

    int result = 0;
    {
        MainTab window(nullptr);
        window.setWindowFlags(Qt::Window);
        window.show();
        result = app.exec();
    }
    // The window has withdrawn the log view; a worker may still be running.
    endProcessIfWorkersRun(result);
    return result;
}

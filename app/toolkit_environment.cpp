#include "app/toolkit_environment.h"

#include <QByteArray>
#include <QtGlobal>

void chooseToolkitIntegrations()
{
    // An empty value is the user's choice too.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", QByteArrayLiteral("none"));
}

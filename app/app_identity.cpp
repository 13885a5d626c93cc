/*
 * Gives the program its style and names: the application name ends with the compile date from
 * __DATE__, and applyDumperIdentity sets the style, organisation and application name on the
 * running application.
 */
#include "app/app_identity.h"

#include <QApplication>

QString buildDate()
{
    return QString::fromLatin1(__DATE__);
}

QString dumperApplicationName()
{
    return QStringLiteral("Kelvo Dumper Client 2021 build - ") + buildDate();
}

QString dumperOrganizationName()
{
    return QStringLiteral("Kelvo development");
}

void applyDumperIdentity()
{
    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setOrganizationName(dumperOrganizationName());
    QCoreApplication::setApplicationName(dumperApplicationName());
}

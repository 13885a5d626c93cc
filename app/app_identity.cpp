#include "app/app_identity.h"

#include "app/dumper_style.h"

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
    QApplication::setStyle(new DumperStyle);
    QCoreApplication::setOrganizationName(dumperOrganizationName());
    QCoreApplication::setApplicationName(dumperApplicationName());
}

#include "app/app_identity.h"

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

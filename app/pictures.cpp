/*
 * Reads resource pictures with the format fixed to PNG. An unreadable picture gives a null image,
 * and then an empty icon.
 */
#include "app/pictures.h"

#include <QImageReader>
#include <QPixmap>

QImage readPngPicture(const QString &path)
{
    QImageReader reader(path, QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QIcon pngPictureIcon(const QString &path)
{
    const QImage picture = readPngPicture(path);
    return picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture));
}

#pragma once
// The program's own pictures, which are all PNG files in its resources.

#include <QIcon>
#include <QImage>
#include <QString>

// Reads a picture as PNG. A reader left to guess the format first asks every
// installed image-format plugin about it, which loads them all (the SVG one
// with its library): a few milliseconds of start-up for pictures that are
// known to be PNG.
QImage readPngPicture(const QString &path);

// An icon holding the picture at its own size, as QIcon(path) would.
QIcon pngPictureIcon(const QString &path);

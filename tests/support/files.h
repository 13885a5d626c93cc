#pragma once
// Whole files in the tests' own folders: reading back what the code under test
// wrote, and laying out the files it is to read.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Mark-up in the names of the tests' files, which the lines must show as
// text: as much as the system takes in a file name (Windows takes no '<' or
// '>').
#ifdef _WIN32
inline const QString kMarkupInName = QStringLiteral("&amp;");
#else
inline const QString kMarkupInName = QStringLiteral("<b>&amp;");
#endif

// What a file that is missing or can't be read reads as, so that it differs
// from an empty one.
inline const QByteArray kMissingFile = QByteArrayLiteral("<missing>");

inline QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : kMissingFile;
}

// Creates the folders on the way and replaces what the file held.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

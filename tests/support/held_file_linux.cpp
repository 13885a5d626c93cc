/*
 * Holds a file under an exclusive flock for the object's life; closing the descriptor releases the
 * lock.
 */
#include "tests/support/held_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

HeldFile::HeldFile(const QString &path) : handle_(::open(QFile::encodeName(path).constData(), O_RDONLY))
{
    // LOCK_NB makes a lock held elsewhere fail at once, so isHeld is false and nothing blocks.
    held_ = handle_ >= 0 && ::flock(int(handle_), LOCK_EX | LOCK_NB) == 0;
}

HeldFile::~HeldFile()
{
    if (handle_ >= 0)
        ::close(int(handle_));
}

#pragma once
// PC files of the engines. Each call opens the file, makes its one transfer
// and closes it again; no handle outlives a call. Plain C++ so that the
// Windows layer builds without Qt.

#include <cstdint>

// Longest path in UTF-16 units, not counting the terminating NUL.
constexpr int kPcPathMaxUnits = 259;

// Reads up to count bytes from offset of an existing file, which other
// programs may hold open for reading and writing. Returns the bytes read,
// fewer than count only where the file ends; 0 for a null buffer, a missing
// or unreadable file, and a read that fails on the way.
uint32_t readFileAt(const char16_t *path, unsigned char *buffer, int32_t count, int32_t offset);

// Replaces the file with exactly count bytes, or leaves it as it was: the
// bytes go to a temporary file beside it, which takes the file's place (and
// its mode) only once all of them are written. A file that another program
// holds is not touched. Where the system cannot replace the file so (Linux:
// a folder that takes no new file, other hard links, an owner the new file
// cannot take) an existing writable file is written in place, and a failure
// there may leave it short. Returns count, or 0 when nothing was written
// (count 0 included).
uint32_t writeWholeFile(const char16_t *path, const unsigned char *buffer, int32_t count);

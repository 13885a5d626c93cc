#pragma once
// The operating-system services under the device link: HID interfaces,
// removable drives and the device's files. One implementation per system
// (linux.cpp, windows.cpp), chosen by CMake; callers never see an #ifdef.
//
// Reports cross this layer in one shape on every system: report ID byte first.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using Handle = std::intptr_t;
constexpr Handle kNoHandle = -1;

// ---- HID -------------------------------------------------------------------

// Paths of the HID interfaces present now, in the system's order. False when the
// system could not list them at all.
bool hidInterfacePaths(std::vector<std::u16string> &paths);
// Opens an interface for reading and writing; kNoHandle when it can't be opened.
Handle hidOpenInterface(const std::u16string &path);
bool hidGetAttributes(Handle handle, uint16_t &vendorId, uint16_t &productId);
// Usage page and usage of the first application collection.
bool hidGetCaps(Handle handle, uint16_t &usagePage, uint16_t &usage);
void hidClose(Handle handle);
// Creates what the transfers share (events on Windows); called once per process.
void hidInitTransfers();
// One report, report ID byte first. Result: bytes moved including the ID byte,
// 0 on time-out (nothing left pending), -1 on an error (the system's error code
// is left for printLastError()).
int hidReadReport(Handle handle, uint8_t *report, int reportLength, int timeoutMs);
int hidWriteReport(Handle handle, const uint8_t *report, int reportLength, int timeoutMs);
// "err %ld: %ls\n" with the calling thread's last system error, to standard output.
void printLastError();

// ---- Drives and the device's files -------------------------------------------

// Roots of the mounted drives in the system's order, each ending in the path
// separator. False when the system gives none.
bool driveRoots(std::vector<std::u16string> &roots);
bool isRemovableDrive(const std::u16string &root);
// The volume label, at most capacity - 1 units; empty when there is none.
std::u16string volumeLabel(const std::u16string &root, int capacity);

// Opens an existing file for reads that bypass the system's file cache.
Handle openUnbuffered(const std::u16string &path);
// Reads count bytes at offset (multiples of 1024 here) into buffer; bytes read.
int readUnbuffered(Handle file, uint8_t *buffer, int count, int64_t offset);
void closeFile(Handle file);
// Creates or truncates the file, writes length bytes in one write and makes sure
// they reached the device before returning. -1 when the file can't be created,
// else the count written.
int writeCommandFile(const std::u16string &path, const uint8_t *data, int length);

} // namespace platform

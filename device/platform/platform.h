#pragma once
// The operating-system services under the device link: HID interfaces,
// removable drives and the device's files. One implementation per system
// (linux.cpp, windows.cpp), chosen by CMake; callers never see an #ifdef.
//
// Reports cross this layer in one shape on every system: report ID byte first.
// Paths and texts cross it as UTF-16.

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
// An interface that the system would not open for lack of permission, where
// the system tells its ids without opening it.
struct HidRefusal {
    bool refused = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::u16string reason;   // the system's reason, as fixed English text
    std::u16string remedy;   // what lets this user open it
};

// Opens an interface for reading and writing; kNoHandle when it can't be opened.
// A refusal for lack of permission of an interface whose ids are known is told
// in refusal, when given; every other failure leaves it as it was.
Handle hidOpenInterface(const std::u16string &path, HidRefusal *refusal = nullptr);
bool hidGetAttributes(Handle handle, uint16_t &vendorId, uint16_t &productId);
// Usage page and usage of the first application collection.
bool hidGetCaps(Handle handle, uint16_t &usagePage, uint16_t &usage);
void hidClose(Handle handle);
// Creates what the transfers share (events on Windows); called once per process,
// before the first transfer.
void hidInitTransfers();

enum class TransferOutcome { Done, TimedOut, Failed };

struct TransferResult {
    TransferOutcome outcome;
    int bytes;   // Done: bytes moved, report ID byte included (0 is possible)
};

// One report, report ID byte first, of at most reportLength bytes. TimedOut
// leaves nothing pending. Failed leaves the system's error code for
// printLastError() on the calling thread. The caller serialises each direction.
TransferResult hidReadReport(Handle handle, uint8_t *report, int reportLength, int timeoutMs);
TransferResult hidWriteReport(Handle handle, const uint8_t *report, int reportLength, int timeoutMs);
// Throws away every input report that is already waiting, without waiting for
// more. The caller holds the read direction.
void hidDropPendingReports(Handle handle);
// "err %ld: %ls\n" with the calling thread's last system error, to standard output.
void printLastError();

// ---- Drives and the device's files -------------------------------------------

// A mounted removable drive: its root, ending in the path separator, and the
// number the system gives its device where it has one (Linux: the block
// device's dev_t; Windows: 0, the root names the volume).
struct RemovableDrive {
    std::u16string root;
    uint64_t device = 0;
};

// The mounted drives in the system's order, each root short enough for a
// device file name to follow it within 259 units: removable gets the
// removable drives, lastRoot the root of the last drive of all. Only a
// removable drive can be the device's, and a machine may have tens of
// thousands of other mounts. False, and both left as they were, when the
// system gives no drives.
bool removableDriveRoots(std::vector<RemovableDrive> &removable, std::u16string &lastRoot);
// Writes the volume label of a drive into label, at most capacity - 1 units
// and a NUL; an empty text when the drive has none. Where the system can't
// tell, label keeps what the call left in it.
void volumeLabel(const RemovableDrive &drive, char16_t *label, int capacity);

// Opens an existing file for reads that bypass the system's file cache.
Handle openUnbuffered(const std::u16string &path);
// Reads up to count bytes at offset into buffer, once; bytes read, 0 on failure.
int readUnbuffered(Handle file, uint8_t *buffer, int count, int64_t offset);
void closeFile(Handle file);
// Creates or truncates the file, writes length bytes in one write and makes sure
// they reached the device before returning. -1 when the file can't be created,
// else the count written (0 when the write or the flush failed).
int writeCommandFile(const std::u16string &path, const uint8_t *data, int length);
// Whether path names an existing file that is not a folder.
bool fileExists(const std::u16string &path);
// Why the last openUnbuffered, readUnbuffered or writeCommandFile of the
// calling thread failed, in the system's words ("No space left on device");
// empty when it did not fail or no system call failed (a read at the end).
std::u16string lastFileError();

} // namespace platform

#pragma once
// The USB HID report channel: finds the dumper among the HID interfaces and
// moves 64-byte payloads behind report ID 0, each transfer bounded by a
// time-out. Results: bytes moved, 0 on a time-out, -1 on an error.

#include "device/link_constants.h"

#include <cstdint>
#include <string>

// Closes every interface opened before, then opens at most maxCount that match
// (a filter of 0 or below matches anything). Returns how many it opened.
int32_t hidOpen(int32_t maxCount, int32_t vendorId, int32_t productId, int32_t usagePage, int32_t usage);
int32_t hidRead(int32_t deviceIndex, uint8_t *buffer, int32_t length, int32_t timeoutMs);
int32_t hidWrite(int32_t deviceIndex, const uint8_t *data, int32_t length, int32_t timeoutMs);
// The first interface that the last hidOpen() found with the wanted ids but
// could not open because the system refused this user: its path, the system's
// reason and what lets the user open it. False when there was none.
bool hidRefusedInterface(std::u16string &path, std::u16string &reason, std::u16string &remedy);
// "err %ld: %ls\n" with the last system error, to standard output.
void printLastError();

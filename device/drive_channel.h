#pragma once
// The removable-drive channel: the drive whose K-DRIVER.DMP carries the
// device's identification block, command sectors written to CMD.CMD and
// replies read back from K-DRIVER.DMP around the system's file cache.

#include "device/link_constants.h"

#include <cstddef>
#include <cstdint>

// Looks for the device's drive and fills the drive fields of the device state.
bool findDeviceDrive();
// Stamps every 512-byte sector of buffer with its lead byte and CRC, then writes
// the whole buffer to CMD.CMD in one write. Bytes written; 0 when CMD.CMD can't
// be created.
uint32_t writeCommandSectors(uint8_t *buffer, uint32_t length);
// Below 1024 bytes: the first length bytes of the 1024-byte unit at offset of
// K-DRIVER.DMP (zeros when it can't be read), length or 0. From 1024 on: that
// many bytes at offset, the count read.
int32_t readDataFile(int32_t offset, uint8_t *buffer, int32_t length);
// One read of count bytes at offset, around the file cache; bytes read, 0 when
// buffer is null or the file can't be opened.
int32_t readFileUnbuffered(const char16_t *path, uint8_t *buffer, int32_t count, int32_t offset);

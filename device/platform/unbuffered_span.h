#pragma once
// Reads that bypass the system's file cache must start, end and land on
// aligned boundaries (O_DIRECT on Linux, FILE_FLAG_NO_BUFFERING on Windows);
// a page is a multiple of every sector and logical block size in use.

#include <cstdint>

namespace platform {

constexpr int64_t kUnbufferedAlignment = 4096;

constexpr int64_t alignDown(int64_t value) { return value - value % kUnbufferedAlignment; }
constexpr int64_t alignUp(int64_t value) { return alignDown(value + kUnbufferedAlignment - 1); }

} // namespace platform

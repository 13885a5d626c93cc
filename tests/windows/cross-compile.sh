#!/usr/bin/env bash
# The Windows layers can't run here; compile and link them with MinGW-w64 so
# that a mistake in them fails the build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cxx=x86_64-w64-mingw32-g++-posix
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=(-std=c++17 -Wall -Wextra -Wpedantic -Werror -I. -DUNICODE -D_UNICODE)
sources=(tests/windows/link_check.cpp)
for file in operations/platform/windows.cpp operations/platform/thread_sleep_windows.cpp device/platform/windows.cpp \
            device/hid_channel.cpp device/drive_channel.cpp device/crc16.cpp device/device_state.cpp \
            device/bounded_text.cpp; do
  [ -f "$file" ] && sources+=("$file")
done
"$cxx" "${flags[@]}" "${sources[@]}" -o "$out/link_check.exe" -static -lhid -lsetupapi
echo "Windows layers compiled and linked: ${sources[*]}"

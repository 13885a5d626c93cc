#!/usr/bin/env bash
# Cross-compiles the Qt-free code with its Windows layers, and the tests that
# exercise them, into one Windows test program:
#
#     tests/windows/cross-compile.sh [OUTPUT_DIR]     (default build/windows)
#
# tests/windows/run-under-wine.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
cxx=x86_64-w64-mingw32-g++-posix
out=${1:-build/windows}
mkdir -p "$out/objects"
flags=(-std=c++17 -O1 -Wall -Wextra -Wpedantic -Werror -I. -DUNICODE -D_UNICODE)
sources=(operations/platform/pc_files_windows.cpp operations/platform/thread_sleep_windows.cpp device/platform/windows.cpp
         device/hid_channel.cpp device/drive_channel.cpp device/crc16.cpp device/device_state.cpp
         device/bounded_text.cpp device/device_commands.cpp device/identification_block.cpp
         tests/support/case_runner.cpp tests/windows/wine_check.cpp tests/windows/wine_pc_files.cpp tests/windows/wine_drive.cpp
         tests/windows/drive_conversation.cpp tests/windows/wine_thread_sleep.cpp)
# The sources are compiled side by side; the compiler's messages say which failed.
objects=()
pids=()
for source in "${sources[@]}"; do
  object="$out/objects/$(echo "${source%.cpp}" | tr / _).o"
  objects+=("$object")
  "$cxx" "${flags[@]}" -c "$source" -o "$object" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
[ "$status" -eq 0 ]
"$cxx" "${objects[@]}" -o "$out/dumper-wine-tests.exe" -static -lhid -lsetupapi
echo "Windows test program built: $out/dumper-wine-tests.exe"

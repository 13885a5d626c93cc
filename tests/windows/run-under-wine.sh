#!/usr/bin/env bash
# Runs the Windows test program under Wine against the simulated device, whose
# drive is mounted here with FUSE and mapped as a removable drive letter; then
# checks that the device received, byte for byte, what the Linux layer sends
# in the same conversation.
#
#     tests/windows/run-under-wine.sh LINUX_BUILD_DIR WINDOWS_TEST_PROGRAM
#
# The Linux build gives the simulator's drive program and the Linux half of
# the conversation. Everything lives in wine-run/ beside the test program and is
# made fresh every run; the Wine prefix beside it, whose making takes most of
# the step, is kept for the next run once complete. Skips, with the reason, where
# FUSE can't mount or Wine is missing (wine-common.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
linux_build=$(realpath "$1")
program=$(realpath "$2")
sim_drive=$linux_build/tests/sim/dumper-sim-drive
linux_conversation=$linux_build/tests/windows/dumper-linux-drive-conversation
started=$SECONDS
step="Windows layers under Wine"
. tests/windows/wine-common.sh
wine_require

# The device the simulator plays, and what the Windows side expects of it.
device_id=BOOT_QLX_M7_400
build=402
mask=3ca55ac396690f1e
label=KELVO
device_options=(--bootloader --id "$device_id" --build "$build" --mask "$mask")

wine_begin "$(dirname "$program")" wine-run
mkdir -p "$work/files" "$work/fixed-drive" "$work/empty-drive"

# A fixed drive ahead of the device's letter, with a valid identification
# block, that the drive search must not look at; and an empty removable one.
{ head -c 8192 /dev/zero; printf 'FIXED_DISK_ID'; head -c $((1024 - 13)) /dev/zero; } >"$work/fixed-drive/K-DRIVER.DMP"

wine_prefix
export DISPLAY=
ln -sfn "$work/fixed-drive" "$WINEPREFIX/dosdevices/d:"
ln -sfn "$work/empty-drive" "$WINEPREFIX/dosdevices/e:"
ln -sfn "$sim_mount" "$WINEPREFIX/dosdevices/f:"
prefix_seconds=$((SECONDS - started))

# Wine opens FILE_FLAG_NO_BUFFERING files as plain files, so the drive is served
# without the page cache here; the Linux tests keep the cache and its bypass.
sim_drive_start "$sim_mount" "${device_options[@]}" --label "$label" --no-page-cache \
  --damaged-file damaged.bin:16384:4096 --traffic "$work/wine.traffic"

files_folder="Z:$(printf '%s' "$work/files" | tr / '\\')"
status=0
"$wine" "$program" --sim-drive F: --fixed-drive D: --empty-drive E: --label "$label" --id "$device_id" \
  --build "$build" --mask "$mask" --files "$files_folder" | tee "$work/program.log" || status=$?

sim_drive_stop
[ "$status" -eq 0 ] || wine_fail "the Windows test program failed"
grep -q "passed, 0 failed" "$work/program.log" || wine_fail "the Windows test program printed no result line"

"$linux_conversation" "${device_options[@]}" >"$work/linux.traffic" 2>"$work/linux.err" ||
  wine_fail "the drive conversation through the Linux layer failed: $(cat "$work/linux.err")"
diff -u "$work/linux.traffic" "$work/wine.traffic" >"$work/traffic.diff" ||
  { cat "$work/traffic.diff" >&2; wine_fail "the device received other sectors from the Windows layer than from the Linux layer"; }
# Each write of CMD.CMD reached the device before the next began.
awk '/^write / { if (open) bad = 1; open = 1 } /^sync$/ { open = 0 } END { exit bad || open }' "$work/wine.traffic" ||
  wine_fail "a write of CMD.CMD was not flushed"
[ -f "$work/files/Zelda – 🎮.nes" ] || wine_fail "the name outside ASCII did not reach Linux as UTF-8"

echo "Wine step: $((SECONDS - started)) s, of which $prefix_seconds s for the prefix;" \
  "$(grep -c '^sector ' "$work/wine.traffic") command sectors as from the Linux layer"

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
# made fresh every run but the Wine prefix, whose making takes most of the step:
# once complete, it is kept for the next run. Skips, with the reason, where
# FUSE can't mount or Wine is missing, as the FUSE tests do; in CI (CI=true)
# a missing part of the machine fails the step instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux_build=$(realpath "$1")
program=$(realpath "$2")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
sim_drive=$linux_build/tests/sim/dumper-sim-drive
linux_conversation=$linux_build/tests/windows/dumper-linux-drive-conversation
started=$SECONDS

skip() {
  [ "${CI:-}" != true ] || fail "missing on this CI machine: $*"
  echo "SKIP Windows layers under Wine: $*"
  exit 0
}
fail() {
  echo "FAIL Windows layers under Wine: $*" >&2
  exit 1
}

[ -e /dev/fuse ] || skip "/dev/fuse is missing"
[ -x "$wine" ] && [ -x "$wineserver" ] || skip "Wine is not installed ($wine)"

# The device the simulator plays, and what the Windows side expects of it.
device_id=BOOT_QLX_M7_400
build=402
mask=3ca55ac396690f1e
label=KELVO
device_options=(--bootloader --id "$device_id" --build "$build" --mask "$mask")

work=$(dirname "$program")/wine-run
sim_mount=$work/sim-drive
export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY=
# No Mono or Gecko: the prefix is made faster without asking for them.
export WINEDLLOVERRIDES="mscoree,mshtml="

mounted_here() { grep -qF " $sim_mount " /proc/self/mountinfo; }
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid"
    wait "$sim_pid" || true
  fi
  if mounted_here; then
    umount -l "$sim_mount" 2>/dev/null || fusermount3 -u -z "$sim_mount" 2>/dev/null || true
  fi
  if [ -d "$WINEPREFIX" ]; then
    "$wineserver" -k 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# A run that was killed may have left its mount and its server behind.
cleanup
if [ -d "$work" ]; then
  find "$work" -mindepth 1 -maxdepth 1 ! -name prefix -exec rm -rf {} +
fi
mkdir -p "$work/files" "$work/fixed-drive" "$work/empty-drive" "$sim_mount"

# A fixed drive ahead of the device's letter, with a valid identification
# block, that the drive search must not look at; and an empty removable one.
{ head -c 8192 /dev/zero; printf 'FIXED_DISK_ID'; head -c $((1024 - 13)) /dev/zero; } >"$work/fixed-drive/K-DRIVER.DMP"

# Making the prefix starts Wine's services; their mount manager reads the
# drive types when it starts, so they are stopped again before the run. The
# mark is written last: a prefix without it was cut short and is made anew.
prefix_made=$WINEPREFIX/.drive-types-set
if [ ! -f "$prefix_made" ]; then
  rm -rf "$WINEPREFIX"
  cat >"$work/drives.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Wine\Drives]
"d:"="hd"
"e:"="floppy"
"f:"="floppy"
REG
  "$wine" regedit "$work/drives.reg" >"$work/prefix.log" 2>&1 || { cat "$work/prefix.log" >&2; fail "cannot make the Wine prefix"; }
  "$wineserver" -w
  touch "$prefix_made"
fi
ln -sfn "$work/fixed-drive" "$WINEPREFIX/dosdevices/d:"
ln -sfn "$work/empty-drive" "$WINEPREFIX/dosdevices/e:"
ln -sfn "$sim_mount" "$WINEPREFIX/dosdevices/f:"
prefix_seconds=$((SECONDS - started))

# Wine opens FILE_FLAG_NO_BUFFERING files as plain files, so the drive is served
# without the page cache here; the Linux tests keep the cache and its bypass.
"$sim_drive" "$sim_mount" "${device_options[@]}" --label "$label" --no-page-cache \
  --damaged-file damaged.bin:16384:4096 --traffic "$work/wine.traffic" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -qx mounted "$work/sim.out" && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    status=0
    wait "$sim_pid" || status=$?
    sim_pid=
    [ "$status" -eq 77 ] && skip "$(cat "$work/sim.err")"
    fail "the simulated drive did not mount: $(cat "$work/sim.err")"
  fi
  sleep 0.1
done
grep -qx mounted "$work/sim.out" || fail "the simulated drive did not mount in time"

files_folder="Z:$(printf '%s' "$work/files" | tr / '\\')"
status=0
"$wine" "$program" --sim-drive F: --fixed-drive D: --empty-drive E: --label "$label" --id "$device_id" \
  --build "$build" --mask "$mask" --files "$files_folder" | tee "$work/program.log" || status=$?

# The traffic file is written as the simulator unmounts.
kill -TERM "$sim_pid"
wait "$sim_pid" || fail "the simulated drive did not stop cleanly: $(cat "$work/sim.err")"
sim_pid=
[ "$status" -eq 0 ] || fail "the Windows test program failed"
grep -q "passed, 0 failed" "$work/program.log" || fail "the Windows test program printed no result line"

"$linux_conversation" "${device_options[@]}" >"$work/linux.traffic" 2>"$work/linux.err" ||
  fail "the drive conversation through the Linux layer failed: $(cat "$work/linux.err")"
diff -u "$work/linux.traffic" "$work/wine.traffic" >"$work/traffic.diff" ||
  { cat "$work/traffic.diff" >&2; fail "the device received other sectors from the Windows layer than from the Linux layer"; }
# Each write of CMD.CMD reached the device before the next began.
awk '/^write / { if (open) bad = 1; open = 1 } /^sync$/ { open = 0 } END { exit bad || open }' "$work/wine.traffic" ||
  fail "a write of CMD.CMD was not flushed"
[ -f "$work/files/Zelda – 🎮.nes" ] || fail "the name outside ASCII did not reach Linux as UTF-8"

echo "Wine step: $((SECONDS - started)) s, of which $prefix_seconds s for the prefix;" \
  "$(grep -c '^sector ' "$work/wine.traffic") command sectors as from the Linux layer"

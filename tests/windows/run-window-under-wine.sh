#!/usr/bin/env bash
# Runs the Windows program's window under Wine against the simulated device,
# whose drive is mounted here with FUSE and mapped as a removable drive
# letter: Info, then a whole Update, for a generation-2 device that starts in
# its application and for a generation-3 one already in its bootloader. Each
# Update must succeed with the image in the device's flash, and the Windows
# window must show the same log and send the device the same sectors as the
# Linux program in the same session.
#
#     tests/windows/run-window-under-wine.sh LINUX_BUILD_DIR WINDOWS_SESSION_PROGRAM
#
# Wine draws the window on an Xvfb server of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux_build=$(realpath "$1")
program=$(realpath "$2")
sim_drive=$linux_build/tests/sim/dumper-sim-drive
linux_session=$linux_build/tests/windows/dumper-linux-window-session
image=device/firmware/placeholder.bin
started=$SECONDS
step="The program's window under Wine"
. tests/windows/wine-common.sh
wine_require
command -v xvfb-run >/dev/null || wine_skip "xvfb-run is not installed"

wine_begin "$(dirname "$program")" wine-window
mkdir -p "$work/no-drive"
wine_prefix
ln -sfn "$work/no-drive" "$WINEPREFIX/dosdevices/d:"
ln -sfn "$work/no-drive" "$WINEPREFIX/dosdevices/e:"
ln -sfn "$sim_mount" "$WINEPREFIX/dosdevices/f:"

passed=0
failed=0
# run_case NAME EXPECTED_INFO_LINE DEVICE_OPTIONS...
run_case() {
  local name=$1 info=$2
  shift 2
  local dir=$work/$name problems=()
  mkdir -p "$dir"
  # Wine opens FILE_FLAG_NO_BUFFERING files as plain files: no page cache here.
  sim_drive_start "$sim_mount" "$@" --label KELVO --no-page-cache --traffic "$dir/wine.traffic" \
    --flash "$dir/wine.flash"
  local status=0
  xvfb-run -a -s "-screen 0 1280x1024x24" "$wine" "$program" >"$dir/wine.log" 2>"$dir/wine.err" || status=$?
  sim_drive_stop
  tr -d '\r' <"$dir/wine.log" >"$dir/wine.lines"
  QT_QPA_PLATFORM=offscreen "$linux_session" "$dir/linux.traffic" "$dir/linux.flash" "$@" >"$dir/linux.lines" 2>"$dir/linux.err" ||
    problems+=("the Linux session failed: $(tail -n 3 "$dir/linux.err")")

  [ "$status" -eq 0 ] || problems+=("the Windows session ended with status $status")
  grep -qxF "info: $info" "$dir/wine.lines" || problems+=("Info did not show \"$info\"")
  [ "$(tail -n 1 "$dir/wine.lines")" = "update: >Success!" ] || problems+=("Update did not end in \">Success!\"")
  cmp -s <(head -c "$(stat -c %s "$image")" "$dir/wine.flash") "$image" ||
    problems+=("the device's flash does not hold the image")
  diff -u "$dir/linux.lines" "$dir/wine.lines" >"$dir/log.diff" ||
    problems+=("the window's log differs from the Linux program's (see $dir/log.diff)")
  diff -u "$dir/linux.traffic" "$dir/wine.traffic" >"$dir/traffic.diff" ||
    problems+=("the device received other sectors than from the Linux program (see $dir/traffic.diff)")

  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok $name: $(grep -c '^update: ' "$dir/wine.lines") log lines of Update," \
      "$(grep -c '^sector ' "$dir/wine.traffic") command sectors as from the Linux program"
  else
    failed=$((failed + 1))
    echo "FAILED $name:"
    printf '  %s\n' "${problems[@]}"
    sed 's/^/  | /' "$dir/wine.lines" | tail -n 15
    tail -n 5 "$dir/wine.err" | sed 's/^/  ! /'
  fi
}

run_case generation-2-from-application "Device: QLX_MBD07_FW402"
run_case generation-3-from-bootloader "Device in BOOT mode:(BOOT_QLX_M7_V002)" --bootloader --generation 3

echo "Window step: $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

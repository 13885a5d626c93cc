#!/usr/bin/env bash
# Runs the Qt tests of the Windows tree, one Windows program each in
# qt-tests/, under Wine with the "windows" platform on an Xvfb display of
# their own. The machine has no dumper: Wine lists no such HID device, and
# its drives (one fixed, two removable) hold no identification file. Prints
# one line per program, the cases skipped with their reasons, and a last line
# "N passed, N failed"; fails when any program fails.
#
#     tests/windows/run-qt-tests-under-wine.sh WINDOWS_BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=$(realpath "$1")
started=$SECONDS
step="Qt tests under Wine"
. tests/windows/wine-common.sh
wine_require_wine
command -v Xvfb >/dev/null || wine_skip "Xvfb is not installed"
programs=("$tree"/qt-tests/*.exe)
[ -e "${programs[0]}" ] || wine_fail "no test programs in $tree/qt-tests"

wine_begin "$tree" wine-qt-tests
xvfb_pid=
stop_xvfb() {
  [ -n "$xvfb_pid" ] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}
trap 'stop_xvfb; wine_cleanup' EXIT
mkdir -p "$work/fixed-drive" "$work/empty-drive"
wine_prefix
ln -sfn "$work/fixed-drive" "$WINEPREFIX/dosdevices/d:"
ln -sfn "$work/empty-drive" "$WINEPREFIX/dosdevices/e:"
ln -sfn "$work/empty-drive" "$WINEPREFIX/dosdevices/f:"

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || wine_fail "Xvfb did not start: $(cat "$work/xvfb.err")"
  sleep 0.1
done
[ -s "$work/display" ] || wine_fail "Xvfb did not start in time"
export DISPLAY=:$(cat "$work/display")
# Wine hands the programs no QT_* variable: they start on the one platform
# they carry, "windows".

# A Linux path as Wine's drive Z: shows it.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

passed=0
failed=0
for program in "${programs[@]}"; do
  name=$(basename "$program" .exe)
  name=${name/_test_//test_}
  log=$work/${name//\//_}
  program_started=$SECONDS
  status=0
  # Without a Wine console QtTest would log to the debugger; a file it writes
  # line by line keeps what a crash cuts short.
  timeout 600 "$wine" "$program" -o "$(windows_path "$log.txt"),txt" >"$log.out" 2>"$log.err" || status=$?
  if [ -f "$log.txt" ]; then tr -d '\r' <"$log.txt" >"$log.lines"; else : >"$log.lines"; fi
  totals=$(grep -E '^Totals: ' "$log.lines" | tail -n 1 || true)
  counts=$(sed -E 's/^Totals: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped.*/\1 passed, \2 failed, \3 skipped/' \
    <<<"$totals")
  if [ "$status" -eq 0 ] && [ -n "$totals" ]; then
    passed=$((passed + 1))
    echo "ok $name: $counts ($((SECONDS - program_started)) s)"
    sed -n 's/^SKIP   : /  skipped: /p' "$log.lines"
  else
    failed=$((failed + 1))
    echo "FAILED $name: status $status${totals:+, $counts}"
    { grep -E -A 3 '^(FAIL!|QFATAL|QWARN)' "$log.lines" || true; } | head -n 40 | sed 's/^/  | /'
    [ -n "$totals" ] || tail -n 15 "$log.lines" | sed 's/^/  | /'
    tail -n 5 "$log.out" | tr -d '\r' | sed 's/^/  > /'
    tail -n 5 "$log.err" | sed 's/^/  ! /'
  fi
done

echo "Qt tests under Wine: $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

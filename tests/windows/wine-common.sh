# Sourced by the Wine runners: Wine itself, a prefix with the drive letters the
# runs map, the fonts a Windows desktop has, and the simulated drive served
# here with FUSE. The caller sets `step` (the name its lines start with) and,
# before wine_prefix, WINEPREFIX: the runs of one tree share one prefix.
#
# A missing part of the machine (FUSE, Wine) skips the step with the reason; in
# CI (CI=true) it fails the step instead.

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

wine_skip() {
  [ "${CI:-}" != true ] || wine_fail "missing on this CI machine: $*"
  echo "SKIP $step: $*"
  exit 0
}
wine_fail() {
  echo "FAIL $step: $*" >&2
  exit 1
}

wine_require_wine() {
  [ -x "$wine" ] && [ -x "$wineserver" ] || wine_skip "Wine is not installed ($wine)"
}
# Wine and FUSE, for the runs against the simulated drive.
wine_require() {
  [ -e /dev/fuse ] || wine_skip "/dev/fuse is missing"
  wine_require_wine
}

# Makes $WINEPREFIX once; a prefix is kept for the next run when complete.
# d: is a fixed drive, e: and f: removable ones. Making it starts Wine's
# services, whose mount manager reads the drive types when it starts, so they
# are stopped again before the run. The mark is written last: a prefix
# without it was cut short and is made anew.
wine_prefix() {
  export WINEPREFIX WINEDEBUG=-all
  # No Mono or Gecko: the prefix is made faster without asking for them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  local made=$WINEPREFIX/.drive-types-set
  [ -f "$made" ] && return 0
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX.log"
  cat >"$WINEPREFIX.log/drives.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Wine\Drives]
"d:"="hd"
"e:"="floppy"
"f:"="floppy"
REG
  DISPLAY= "$wine" regedit "$WINEPREFIX.log/drives.reg" >"$WINEPREFIX.log/regedit.log" 2>&1 ||
    { cat "$WINEPREFIX.log/regedit.log" >&2; wine_fail "cannot make the Wine prefix"; }
  "$wineserver" -w
  # Wine does not read its own fonts from where Debian puts them: without
  # them a window falls back to a serif face at another size.
  if [ -d /usr/share/wine/fonts ]; then
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
  touch "$made"
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
}

# sim_drive_start MOUNT_POINT OPTIONS...: serves the simulated device's drive
# on MOUNT_POINT with the Linux build's dumper-sim-drive ($sim_drive) until
# sim_drive_stop; its output goes to MOUNT_POINT.out and .err.
sim_pid=
sim_mount=
sim_drive_start() {
  sim_mount=$1
  shift
  mkdir -p "$sim_mount"
  "$sim_drive" "$sim_mount" "$@" >"$sim_mount.out" 2>"$sim_mount.err" &
  sim_pid=$!
  local status
  for _ in $(seq 100); do
    grep -qx mounted "$sim_mount.out" && return 0
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      status=0
      wait "$sim_pid" || status=$?
      sim_pid=
      [ "$status" -eq 77 ] && wine_skip "$(cat "$sim_mount.err")"
      wine_fail "the simulated drive did not mount: $(cat "$sim_mount.err")"
    fi
    sleep 0.1
  done
  wine_fail "the simulated drive did not mount in time"
}

# The traffic and flash files are written as the simulator unmounts.
sim_drive_stop() {
  [ -n "$sim_pid" ] || return 0
  kill -TERM "$sim_pid"
  wait "$sim_pid" || wine_fail "the simulated drive did not stop cleanly: $(cat "$sim_mount.err")"
  sim_pid=
}

sim_drive_mounted() { [ -n "$sim_mount" ] && grep -qF " $sim_mount " /proc/self/mountinfo; }

# wine_begin TREE FOLDER: the run's own folder, TREE/FOLDER, made anew, and
# the prefix that the runs of the tree share, TREE/wine-prefix. What an
# earlier run that was killed left behind (its mount, its server) goes first.
wine_begin() {
  work=$1/$2
  sim_mount=$work/sim-drive
  trap wine_cleanup EXIT
  trap 'exit 130' INT TERM HUP
  export WINEPREFIX=$1/wine-prefix
  wine_cleanup
  rm -rf "$work"
  mkdir -p "$work"
}

# For an EXIT trap: whatever a run leaves behind, a run that was killed too.
wine_cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid"
    wait "$sim_pid" || true
  fi
  if sim_drive_mounted; then
    umount -l "$sim_mount" 2>/dev/null || fusermount3 -u -z "$sim_mount" 2>/dev/null || true
  fi
  wine_stop
}

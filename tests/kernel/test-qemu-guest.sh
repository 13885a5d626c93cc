#!/usr/bin/env bash
# The qemu guests' library against a fake qemu and a fake KVM device: which
# accelerator it picks, that the probe ends its boot, that a run's verdict is
# kept, and the one line each kind of failed guest gets.
set -uo pipefail
library=$(cd "$(dirname "$0")" && pwd)/qemu-guest.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Logs each start as "PID ARGS" and does what $FAKE_QEMU_DOES says.
cat >"$scratch/qemu" <<'EOF'
#!/usr/bin/env bash
echo "$$ $*" >>"$FAKE_CALLS"
eval "$FAKE_QEMU_DOES"
EOF
chmod +x "$scratch/qemu"
export DUMPER_QEMU=$scratch/qemu DUMPER_KVM_DEVICE=$scratch/kvm FAKE_CALLS=$scratch/calls
export DUMPER_GUEST_ACCEL_CACHE=$scratch/build/guest-accel GUEST_KERNEL=$scratch/vmlinuz
unset DUMPER_TEST_RUN GUEST_ACCEL

failures=0
fail() {
  echo "FAIL: $case: $*"
  failures=$((failures + 1))
}

edd='printf "Probing EDD (edd=off to disable)... ok\r\n"'
kernel_line='printf "[    0.000000] Linux version 6.1.0-58-amd64\r\n"'

# Runs guest_accel in a fresh shell, as each guest script does; leaves its
# line in $out, the accelerator in $accel and the seconds it took in $took.
accel_of() {
  local started=$SECONDS
  : >"$FAKE_CALLS"
  out=$(bash -c '. "$1" && guest_accel && echo "accel=$GUEST_ACCEL"' - "$library" 2>&1)
  took=$((SECONDS - started))
  accel=$(sed -n 's/^accel=//p' <<<"$out")
}

# Every fake qemu the probe started is gone.
probe_ended() {
  local pid
  for pid in $(cut -d' ' -f1 "$FAKE_CALLS"); do
    ! kill -0 "$pid" 2>/dev/null || { fail "the probe left qemu $pid running"; kill "$pid"; }
  done
}

# name | device present | what qemu under KVM does | accelerator | line | most seconds
while IFS='|' read -r case device does want line most; do
  rm -f "$DUMPER_KVM_DEVICE"
  [ "$device" = yes ] && : >"$DUMPER_KVM_DEVICE"
  FAKE_QEMU_DOES=$does accel_of
  [ "$accel" = "$want" ] || fail "accelerator ${accel:-none}, expected $want: $out"
  grep -qF -- "$line" <<<"$out" || fail "no \"$line\" in: $out"
  [ "$took" -le "$most" ] || fail "took $took s"
  if [ "$device" = no ]; then
    [ ! -s "$FAKE_CALLS" ] || fail "probed without a device"
  else
    grep -q 'accel=kvm .*earlyprintk=ttyS0' "$FAKE_CALLS" || fail "the probe did not boot under KVM with the early console: $(cat "$FAKE_CALLS")"
  fi
  probe_ended
done <<EOF
no device|no|exit 1|tcg|no $DUMPER_KVM_DEVICE, using TCG|2
nested KVM stuck in real mode|yes|$edd; exec sleep 60|tcg|KVM probe: no kernel line within 5 s, using TCG|10
kernel line under KVM|yes|$edd; $kernel_line; exec sleep 60|kvm|using KVM|4
qemu fails at once|yes|echo "Could not access KVM kernel module: No such device or address"; exit 1|tcg|qemu stopped without a kernel line (Could not access KVM kernel module: No such device or address), using TCG|4
EOF

case="one probe per run"
: >"$DUMPER_KVM_DEVICE"
export FAKE_QEMU_DOES="$kernel_line; exec sleep 60"
DUMPER_TEST_RUN=first accel_of
DUMPER_TEST_RUN=first accel_of
[ "$accel" = kvm ] || fail "accelerator ${accel:-none} from the kept verdict: $out"
[ ! -s "$FAKE_CALLS" ] || fail "probed again in the same run"
grep -qF "(found earlier in this run)" <<<"$out" || fail "no word of the kept verdict: $out"
DUMPER_TEST_RUN=second accel_of
[ -s "$FAKE_CALLS" ] || fail "a new run kept the last run's verdict"

# Runs guest_run under accel $1 for a limit of 1 s with the caller's args;
# leaves its status in $status, stdout in $out and stderr in $err.
run_guest() {
  : >"$FAKE_CALLS"
  status=0
  GUEST_ACCEL=$1 bash -c '. "$1" && guest_run 1 "$2" -kernel k -append "console=ttyS0"' \
    - "$library" "$scratch/console.log" >"$scratch/out" 2>"$scratch/err" || status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

# name | accelerator | what qemu does | first line on stderr, or nothing for a pass
lines='for i in $(seq 1 30); do echo "line $i"; done'
while IFS='|' read -r case accel does want; do
  FAKE_QEMU_DOES=$does run_guest "$accel"
  if [ -z "$want" ]; then
    [ "$status" -eq 0 ] || fail "status $status: $err"
    [ -z "$err" ] || fail "said: $err"
  else
    [ "$status" -ne 0 ] || fail "passed"
    [ "$(head -n 1 <<<"$err")" = "qemu guest: $want" ] || fail "first line \"$(head -n 1 <<<"$err")\", expected \"qemu guest: $want\""
  fi
  [ "$(cut -d' ' -f2- "$FAKE_CALLS")" = "-machine accel=$accel -kernel k -append console=ttyS0" ] ||
    fail "qemu was started as: $(cat "$FAKE_CALLS")"
  ! grep -q $'\r' "$scratch/console.log" || fail "carriage returns kept in the console log"
  grep -qE '^\(guest took [0-9]+ s\)$' <<<"$out" || fail "no guest time in: $out"
done <<EOF
passes|tcg|printf "boot\r\n3 passed, 0 failed\r\n"|
the last tally counts|tcg|echo "3 passed, 0 failed"; echo "3 passed, 1 failed"|3 passed, 1 failed
a failed case|tcg|echo "2 passed, 1 failed"|2 passed, 1 failed
nothing ran|tcg|echo "0 passed, 0 failed"|0 passed, 0 failed
no tally|tcg|echo "Kernel panic - not syncing: VFS: Unable to mount root fs"; exit 1|no "N passed, N failed" line on the console (qemu status 1)
hangs after a line|tcg|echo "insmod uhid failed"; exec sleep 60|the guest did not finish within 1 s under TCG; the console went quiet after: insmod uhid failed
silent under KVM|kvm|exec sleep 60|no console output at all (qemu status 124); KVM passed the probe, yet the guest printed nothing: see whether this machine's KVM runs guests
silent under TCG|tcg|exit 0|no console output at all (qemu status 0); under TCG even the kernel's real-mode setup prints: see that the kernel line has console=ttyS0 and that $DUMPER_QEMU runs
EOF

case="the console's last lines follow a failure"
FAKE_QEMU_DOES=$lines run_guest tcg
grep -qx "line 30" <<<"$err" && grep -qx "line 11" <<<"$err" || fail "the last 20 lines are not on stderr: $err"
! grep -qx "line 10" <<<"$err" || fail "more than the last 20 lines on stderr"
grep -qx "line 1" <<<"$out" || fail "the whole console is not on stdout"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))

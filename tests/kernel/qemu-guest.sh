# shellcheck shell=bash
# Sourced by every script that boots a qemu guest for ./test: finds the kernel,
# fills the guest's initramfs folder, picks the accelerator and runs the guest,
# reading its "N passed, N failed" line off the serial console.
#
#     guest_kernel                       GUEST_KERNEL, GUEST_KERNEL_VERSION, GUEST_MODULES
#     guest_carry FILE TARGET            FILE and its shared libraries into $GUEST_WORK
#     guest_add_module NAME              NAME and its dependencies into $GUEST_WORK/modules
#     guest_accel                        GUEST_ACCEL: kvm or tcg
#     guest_run LIMIT CONSOLE_LOG QEMU_ARGS...
#
# The functions return non-zero after one line on stderr saying what failed;
# guest_run follows it with the console's last lines.
# DUMPER_QEMU and DUMPER_KVM_DEVICE replace qemu-system-x86_64 and /dev/kvm, for
# the tests of this file. ./test sets DUMPER_TEST_RUN, so that the KVM verdict
# is reached once per run and kept in $DUMPER_GUEST_ACCEL_CACHE.

guest_source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${DUMPER_QEMU:=qemu-system-x86_64}"
: "${DUMPER_KVM_DEVICE:=/dev/kvm}"
: "${DUMPER_GUEST_ACCEL_CACHE:=$guest_source_root/build/guest-accel}"
# Under working KVM the kernel's first line comes well within a second, even on
# a loaded machine; a nested KVM that cannot run guests prints the real-mode
# setup's "Probing EDD" and then nothing.
guest_kvm_probe_limit=5   # seconds

guest_fail() {
  echo "${GUEST_NAME:-qemu guest}: $*" >&2
  return 1
}

# The newest kernel whose modules are installed too; its version differs from
# machine to machine.
guest_kernel() {
  local image
  GUEST_KERNEL=
  for image in $(ls -1v /boot/vmlinuz-* 2>/dev/null | tac); do
    if [ -d "/lib/modules/${image#/boot/vmlinuz-}" ]; then
      GUEST_KERNEL=$image
      GUEST_KERNEL_VERSION=${image#/boot/vmlinuz-}
      GUEST_MODULES=/lib/modules/$GUEST_KERNEL_VERSION
      break
    fi
  done
  [ -n "$GUEST_KERNEL" ] || guest_fail "no kernel with modules under /boot and /lib/modules" || return
  [ -r "$GUEST_KERNEL" ] || guest_fail "$GUEST_KERNEL is not readable"
}

# Copies a program and every shared library it loads, each to its own path,
# so the guest's loader finds them where the host's does.
guest_carry() {
  local file=$1 target=$2 lib
  install -D -m 0755 "$file" "$GUEST_WORK$target" || return
  for lib in $(ldd "$file" 2>/dev/null | grep -o '/[^ ]*' || true); do
    [ -e "$GUEST_WORK$lib" ] || install -D -m 0755 "$(readlink -f "$lib")" "$GUEST_WORK$lib" || return
  done
}

# Starts $GUEST_WORK/init: the kernel's file systems and the modules in their
# load order. The caller appends what the guest then does.
guest_init_start() {
  cat >"$GUEST_WORK/init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for name in $(cat /modules/order); do
  insmod /modules/$name.ko || echo "insmod $name failed"
done
EOF
  chmod 0755 "$GUEST_WORK/init"
}

# Unpacks a module after the ones it depends on and appends it to the load
# order; built-in modules need nothing.
guest_add_module() {
  local name=$1 order=$GUEST_WORK/modules/order line path dep
  mkdir -p "$GUEST_WORK/modules"
  grep -qxF "$name" "$order" 2>/dev/null && return 0
  line=$(grep -E "(^|/)$name\.ko(\.[a-z]+)?:" "$GUEST_MODULES/modules.dep" || true)
  if [ -z "$line" ]; then
    grep -qE "(^|/)$name\.ko" "$GUEST_MODULES/modules.builtin" 2>/dev/null && return 0
    guest_fail "module $name not found for $GUEST_KERNEL_VERSION"
    return
  fi
  path=${line%%:*}
  for dep in ${line#*:}; do
    dep=$(basename "$dep")
    guest_add_module "${dep%%.ko*}" || return
  done
  case "$path" in
    *.ko) cp "$GUEST_MODULES/$path" "$GUEST_WORK/modules/$name.ko" ;;
    *.ko.xz) xz -dc "$GUEST_MODULES/$path" >"$GUEST_WORK/modules/$name.ko" ;;
    *.ko.zst) zstd -qdc "$GUEST_MODULES/$path" >"$GUEST_WORK/modules/$name.ko" ;;
    *.ko.gz) gzip -dc "$GUEST_MODULES/$path" >"$GUEST_WORK/modules/$name.ko" ;;
    *) guest_fail "cannot unpack $path" ;;
  esac || return
  echo "$name" >>"$order"
}

# KVM only where it is seen to run a guest: a writable device is not enough
# inside a virtual machine whose nested KVM starts qemu and then never leaves
# the kernel's real-mode setup.
guest_accel() {
  local reason cached
  if [ -n "${DUMPER_TEST_RUN:-}" ] && [ -r "$DUMPER_GUEST_ACCEL_CACHE" ]; then
    read -r cached GUEST_ACCEL reason <"$DUMPER_GUEST_ACCEL_CACHE" || true
    if [ "$cached" = "$DUMPER_TEST_RUN" ]; then
      echo "$reason (found earlier in this run)"
      return 0
    fi
  fi
  GUEST_ACCEL=tcg
  if [ ! -e "$DUMPER_KVM_DEVICE" ]; then
    reason="no $DUMPER_KVM_DEVICE, using TCG"
  elif [ ! -w "$DUMPER_KVM_DEVICE" ]; then
    reason="$DUMPER_KVM_DEVICE is not writable, using TCG"
  else
    [ -n "${GUEST_KERNEL:-}" ] || guest_kernel || return
    reason=$(guest_probe_kvm) && GUEST_ACCEL=kvm
  fi
  echo "$reason"
  if [ -n "${DUMPER_TEST_RUN:-}" ]; then
    mkdir -p "$(dirname "$DUMPER_GUEST_ACCEL_CACHE")"
    echo "$DUMPER_TEST_RUN $GUEST_ACCEL $reason" >"$DUMPER_GUEST_ACCEL_CACHE"
  fi
}

# Boots the kernel alone under KVM with the early console on the serial port
# and ends it at its first line. Prints the verdict's reason; fails unless the
# line came.
guest_probe_kvm() {
  local log pid started ms
  log=$(mktemp)
  started=$(guest_now_ms)
  "$DUMPER_QEMU" -machine accel=kvm -cpu max -m 256 \
    -nodefaults -display none -serial stdio -no-reboot \
    -kernel "$GUEST_KERNEL" -append "console=ttyS0 earlyprintk=ttyS0 panic=-1" \
    </dev/null >"$log" 2>&1 &
  pid=$!
  while ms=$(( $(guest_now_ms) - started )) && [ "$ms" -lt $((guest_kvm_probe_limit * 1000)) ] &&
        kill -0 "$pid" 2>/dev/null && ! grep -q 'Linux version' "$log"; do
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local found=1 first
  grep -q 'Linux version' "$log" || found=
  first=$(tr -d '\r' <"$log" | grep -m 1 . || echo "no output")
  rm -f "$log"
  if [ -n "$found" ]; then
    echo "KVM probe: kernel line after $((ms / 1000)).$((ms % 1000 / 100)) s, using KVM"
  elif [ "$ms" -ge $((guest_kvm_probe_limit * 1000)) ]; then
    echo "KVM probe: no kernel line within $guest_kvm_probe_limit s, using TCG"
    return 1
  else
    echo "KVM probe: qemu stopped without a kernel line ($first), using TCG"
    return 1
  fi
}

# Milliseconds, without starting a process per look.
guest_now_ms() {
  local now=${EPOCHREALTIME/[.,]/}
  echo $((now / 1000))
}

# Runs qemu under LIMIT seconds with the console on stdout, then reads the
# last tally line; on failure says why in one line and shows the console's end.
guest_run() {
  local limit=$1 console=$2 status=0 started=$SECONDS problem="" tally
  shift 2
  [ -n "${GUEST_ACCEL:-}" ] || guest_accel || return
  timeout --kill-after=5 "$limit" "$DUMPER_QEMU" -machine accel="$GUEST_ACCEL" "$@" \
    </dev/null >"$console.raw" 2>&1 || status=$?
  tr -d '\r' <"$console.raw" >"$console"
  rm -f "$console.raw"
  cat "$console"
  echo "(guest took $((SECONDS - started)) s)"

  tally=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console" | tail -n 1 || true)
  if ! grep -q . "$console"; then
    problem="no console output at all (qemu status $status); $(guest_accel_hint)"
  elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    problem="the guest did not finish within $limit s under ${GUEST_ACCEL^^}; the console went quiet after: $(grep . "$console" | tail -n 1)"
  elif [ -z "$tally" ]; then
    problem="no \"N passed, N failed\" line on the console (qemu status $status)"
  elif ! [[ "$tally" =~ ^([0-9]+)\ passed,\ 0\ failed$ ]] || [ "${BASH_REMATCH[1]}" -eq 0 ]; then
    problem=$tally
  fi
  [ -n "$problem" ] || return 0
  guest_fail "$problem" || true
  echo "-- the console's last lines:" >&2
  tail -n 20 "$console" >&2
  return 1
}

guest_accel_hint() {
  if [ "$GUEST_ACCEL" = kvm ]; then
    echo "KVM passed the probe, yet the guest printed nothing: see whether this machine's KVM runs guests"
  else
    echo "under TCG even the kernel's real-mode setup prints: see that the kernel line has console=ttyS0 and that $DUMPER_QEMU runs"
  fi
}

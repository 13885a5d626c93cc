#!/usr/bin/env bash
# Runs the HID channel against a real kernel: boots the installed Debian kernel
# under qemu with an initramfs of busybox, the kernel's HID modules and the
# guest program (with the shared libraries it needs), and reads the program's
# "N passed, N failed" line off the serial console.
#
#     tests/kernel/run-guest.sh BUILD_TREE
#
# BUILD_TREE must hold tests/kernel/dumper_kernel_guest; the initramfs and the
# console log are written next to it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/packages.sh"
ensure_packages_without_recommends "${KERNEL_TEST_PACKAGES[@]}"

build=$(cd "${1:?usage: run-guest.sh BUILD_TREE}" && pwd)
program=$build/tests/kernel/dumper_kernel_guest
work=$build/tests/kernel/guest
console=$build/tests/kernel/guest-console.log
boot_limit=180   # seconds; a hung guest is ended here, a loaded machine still finishes

fail() {
  echo "kernel guest: $*" >&2
  exit 1
}

[ -x "$program" ] || fail "$program is not built"
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"

# The newest kernel whose modules are installed too; its version differs from
# machine to machine.
kernel=
version=
for image in $(ls -1v /boot/vmlinuz-* 2>/dev/null | tac); do
  if [ -d "/lib/modules/${image#/boot/vmlinuz-}" ]; then
    kernel=$image
    version=${image#/boot/vmlinuz-}
    break
  fi
done
[ -n "$kernel" ] || fail "no kernel with modules under /boot and /lib/modules"
[ -r "$kernel" ] || fail "$kernel is not readable"
modules=/lib/modules/$version

rm -rf "$work"
mkdir -p "$work"/{bin,dev,proc,sys,tmp,modules,guest}

# Copies a program and every shared library it loads, each to its own path,
# so the guest's loader finds them where the host's does.
carry() {
  local file=$1 target=$2
  install -D -m 0755 "$file" "$work$target"
  local lib
  for lib in $(ldd "$file" 2>/dev/null | grep -o '/[^ ]*' || true); do
    [ -e "$work$lib" ] || install -D -m 0755 "$(readlink -f "$lib")" "$work$lib"
  done
}

busybox=$(command -v busybox) || fail "busybox is not installed"
carry "$busybox" /bin/busybox
for applet in sh mount insmod poweroff cat; do
  ln -s busybox "$work/bin/$applet"
done
carry "$program" /guest/dumper_kernel_guest

# The modules in load order, each after the ones it depends on.
loaded=()
add_module() {
  local name=$1 line dep path
  line=$(grep -E "(^|/)$name\.ko(\.[a-z]+)?:" "$modules/modules.dep" || true)
  [ -n "$line" ] || {
    # Built in: nothing to load.
    grep -qE "(^|/)$name\.ko" "$modules/modules.builtin" 2>/dev/null && return 0
    fail "module $name not found for $version"
  }
  path=${line%%:*}
  for dep in ${line#*:}; do
    dep=$(basename "$dep")
    add_module "${dep%%.ko*}"
  done
  for dep in "${loaded[@]}"; do
    [ "$dep" = "$name" ] && return 0
  done
  loaded+=("$name")
  case "$path" in
    *.ko) cp "$modules/$path" "$work/modules/$name.ko" ;;
    *.ko.xz) xz -dc "$modules/$path" >"$work/modules/$name.ko" ;;
    *.ko.zst) zstd -qdc "$modules/$path" >"$work/modules/$name.ko" ;;
    *.ko.gz) gzip -dc "$modules/$path" >"$work/modules/$name.ko" ;;
    *) fail "cannot unpack $path" ;;
  esac
  echo "$name" >>"$work/modules/order"
}
for name in hid hid-generic uhid; do
  add_module "$name"
done

cat >"$work/init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
for name in $(cat /modules/order); do
  insmod /modules/$name.ko || echo "insmod $name failed"
done
/guest/dumper_kernel_guest
poweroff -f
EOF
chmod 0755 "$work/init"

# Uncompressed: unpacking gzip under software emulation costs more than
# loading the larger file.
(cd "$work" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$build/tests/kernel/guest.cpio"

# Software emulation where there is no KVM, as on CI.
accel=tcg
[ -w /dev/kvm ] && accel=kvm

echo "== kernel guest ($version, $accel)"
started=$(date +%s)
status=0
timeout --kill-after=5 "$boot_limit" qemu-system-x86_64 \
  -machine accel=$accel -cpu max -smp 2 -m 768 \
  -nodefaults -display none -serial stdio -no-reboot \
  -kernel "$kernel" -initrd "$build/tests/kernel/guest.cpio" \
  -append "console=ttyS0 quiet loglevel=0 panic=-1" \
  </dev/null >"$console.raw" 2>&1 || status=$?
tr -d '\r' <"$console.raw" >"$console"
cat "$console"
echo "(guest took $(( $(date +%s) - started )) s)"

[ "$status" -ne 124 ] && [ "$status" -ne 137 ] || fail "the guest did not finish within $boot_limit s"
tally=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console" | tail -n 1 || true)
[ -n "$tally" ] || fail "no \"N passed, N failed\" line on the console (qemu status $status)"
[[ "$tally" =~ ^([0-9]+)\ passed,\ 0\ failed$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] || fail "$tally"

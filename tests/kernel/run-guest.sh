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

GUEST_NAME="kernel guest"
. "$here/qemu-guest.sh"

fail() {
  guest_fail "$@" || exit 1
}

[ -x "$program" ] || fail "$program is not built"
command -v "$DUMPER_QEMU" >/dev/null || fail "$DUMPER_QEMU is not installed"
guest_kernel || exit 1

GUEST_WORK=$work
rm -rf "$work"
mkdir -p "$work"/{bin,dev,proc,sys,tmp,modules,guest}

busybox=$(command -v busybox) || fail "busybox is not installed"
guest_carry "$busybox" /bin/busybox || exit 1
for applet in sh mount insmod poweroff cat; do
  ln -s busybox "$work/bin/$applet"
done
guest_carry "$program" /guest/dumper_kernel_guest || exit 1

# The kernel's HID drivers, with the modules they need.
for name in hid hid-generic uhid; do
  guest_add_module "$name" || exit 1
done

guest_init_start
cat >>"$work/init" <<'EOF'
mount -t tmpfs tmpfs /tmp
/guest/dumper_kernel_guest
poweroff -f
EOF

# Uncompressed: unpacking gzip under software emulation costs more than
# loading the larger file.
(cd "$work" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$build/tests/kernel/guest.cpio"

guest_accel || exit 1
echo "== kernel guest ($GUEST_KERNEL_VERSION, $GUEST_ACCEL)"
guest_run "$boot_limit" "$console" -cpu max -smp 2 -m 768 \
  -nodefaults -display none -serial stdio -no-reboot \
  -kernel "$GUEST_KERNEL" -initrd "$build/tests/kernel/guest.cpio" \
  -append "console=ttyS0 quiet loglevel=0 panic=-1" || exit 1

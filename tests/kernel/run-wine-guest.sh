#!/usr/bin/env bash
# Runs the Windows HID layer through Wine's HID stack against a real kernel:
# boots the installed Debian kernel under qemu, shares this machine's root
# read-only into the guest (9p) under a tmpfs overlay, and chroots into it, so
# the guest runs this machine's own Wine, udevd and programs without packing
# them. There the simulated dumper is a uhid device, udevd gives the Wine user
# its hidraw node, and the driver program plays the device for each case of
# the Windows test program that it runs under Wine. The Windows program's
# "N passed, N failed" line is read off the serial console.
#
#     tests/kernel/run-wine-guest.sh LINUX_BUILD_TREE WINDOWS_TEST_PROGRAM
#
# The Wine prefix is made here once, as the guest's Wine user, and kept beside
# the initramfs; in the guest it is the overlay's copy-on-write view of it, so
# every run starts from the same prefix and wineboot never runs in the guest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/packages.sh"
ensure_packages_without_recommends "${KERNEL_TEST_PACKAGES[@]}" "${WINE_GUEST_PACKAGES[@]}"

build=$(cd "${1:?usage: run-wine-guest.sh LINUX_BUILD_TREE WINDOWS_TEST_PROGRAM}" && pwd)
program=$(realpath "${2:?usage: run-wine-guest.sh LINUX_BUILD_TREE WINDOWS_TEST_PROGRAM}")
driver=$build/tests/kernel/dumper-wine-hid-driver
image=$root/device/firmware/placeholder.bin
work=$build/tests/kernel/wine-guest
prefix=$build/tests/kernel/wine-prefix
console=$build/tests/kernel/wine-guest-console.log
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
# The guest's Wine user: no account of this machine, only its numbers.
wine_uid=4242
boot_limit=900   # seconds; a hung guest is ended here, a loaded 2-core machine still finishes
# Wine runs several processes at once; more processors than the machine has
# would only make the emulation's threads wait for each other.
guest_cpus=$(nproc)
[ "$guest_cpus" -le 4 ] || guest_cpus=4
started=$SECONDS

GUEST_NAME="Wine guest"
. "$here/qemu-guest.sh"

fail() {
  guest_fail "$@" || exit 1
}

[ -x "$driver" ] || fail "$driver is not built"
[ -f "$program" ] || fail "$program is not built"
[ -x "$wine" ] && [ -x "$wineserver" ] || fail "Wine is not installed ($wine)"
command -v "$DUMPER_QEMU" >/dev/null || fail "$DUMPER_QEMU is not installed"
command -v systemd-udevd >/dev/null || [ -x /lib/systemd/systemd-udevd ] || fail "systemd-udevd is not installed"
guest_kernel || exit 1

# As the Wine user, on this machine: Wine wants a prefix owned by the user
# that runs it. Under winebus, "Enable SDL" off lets its udev bus start, and
# "DisableInput" drops the mouse it would make of the input devices. The mark
# is written last: a prefix without it was cut short and is made anew.
as_wine_user() {
  setpriv --reuid=$wine_uid --regid=$wine_uid --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$prefix/home" USER=dumper WINEPREFIX="$prefix/wine" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}
# A prefix of another Wine would be brought up to date in every guest (wineboot,
# 80 s there), so the mark names the version it was made with.
prefix_made=$prefix/made
wine_version=$("$wine" --version)
prefix_story="kept from an earlier run"
if [ "$(cat "$prefix_made" 2>/dev/null)" != "$wine_version" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix/home"
  cat >"$prefix/winebus.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\winebus]
"Enable SDL"=dword:00000000
"DisableInput"=dword:00000001
REG
  chown -R $wine_uid:$wine_uid "$prefix"
  as_wine_user "$wine" regedit "$prefix/winebus.reg" >"$prefix/make.log" 2>&1 ||
    { cat "$prefix/make.log" >&2; fail "cannot make the Wine prefix"; }
  as_wine_user "$wineserver" -w
  grep -q '"Enable SDL"=dword:00000000' "$prefix/wine/system.reg" || fail "the prefix lacks the winebus settings"
  echo "$wine_version" >"$prefix_made"
  prefix_story="made in $((SECONDS - started)) s"
fi

GUEST_WORK=$work
rm -rf "$work"
mkdir -p "$work"/{bin,dev,proc,sys,tmp,host,rw,modules}
busybox=$(command -v busybox) || fail "busybox is not installed"
guest_carry "$busybox" /bin/busybox || exit 1
for applet in sh mount mkdir insmod poweroff cat chroot cp; do
  ln -s busybox "$work/bin/$applet"
done

# The virtio transport and 9p for the shared root, overlayfs for the writable
# view of it, and the kernel's HID drivers with uhid.
for name in virtio_pci 9pnet_virtio 9p overlay hid hid-generic uhid; do
  guest_add_module "$name" || exit 1
done

# The second stage runs in the chroot, with this machine's programs. udevd
# sets the hidraw node's group as a desktop's rules would for the user at the
# seat; a uhid device has no USB parent, so the rule names the HID device.
cat >"$work/stage2" <<EOF
#!/bin/sh
set -e
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mkdir -p /run/udev/rules.d
echo 'SUBSYSTEM=="hidraw", KERNELS=="0003:0483:5750.*", GROUP="$wine_uid", MODE="0660"' \
  >/run/udev/rules.d/70-dumper-guest.rules
# No device exists before the driver makes one, so nothing needs triggering
# (udevadm would refuse to in a chroot anyway).
udevd=\$(command -v systemd-udevd || echo /lib/systemd/systemd-udevd)
\$udevd --daemon
export HOME="$prefix/home" USER=dumper WINEPREFIX="$prefix/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec "$driver" --user $wine_uid --image "$image" -- "$wine" "$program" --image "Z:$(printf '%s' "$image" | tr / '\\\\')"
EOF

guest_init_start
cat >>"$work/init" <<'EOF'
# This machine's root, read-only, under a writable tmpfs layer.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose host /host &&
mount -t tmpfs -o mode=0755 tmpfs /rw &&
mkdir -p /rw/upper /rw/work /rw/root &&
mount -t overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work overlay /rw/root || {
  echo "the shared root did not mount"
  poweroff -f
}
new=/rw/root
mount -t proc proc $new/proc
mount -t sysfs sysfs $new/sys
mount -t devtmpfs devtmpfs $new/dev
mount -t tmpfs -o mode=1777 tmpfs $new/tmp
mount -t tmpfs -o mode=0755 tmpfs $new/run
cp /stage2 $new/run/stage2
chroot $new /bin/sh /run/stage2 || echo "the guest's second stage failed"
poweroff -f
EOF
chmod 0755 "$work/stage2"

(cd "$work" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$work.cpio"

guest_accel || exit 1
echo "== Wine guest ($GUEST_KERNEL_VERSION, $GUEST_ACCEL); the Wine prefix $prefix_story"
# SMAP off: with it, every Wine process died in this guest kernel under TCG.
guest_run "$boot_limit" "$console" -cpu max,smap=off -smp "$guest_cpus" -m 3072 \
  -nodefaults -display none -serial stdio -no-reboot \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -kernel "$GUEST_KERNEL" -initrd "$work.cpio" \
  -append "console=ttyS0 quiet loglevel=0 panic=-1" || exit 1
echo "Wine guest step: $((SECONDS - started)) s"
# The step ends with the Windows program's tally.
grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console" | tail -n 1

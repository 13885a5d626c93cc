# Sourced by ./run and ./test: makes sure the Debian packages are there.
# As root the missing ones are installed; otherwise the apt-get line is printed.

# Another install (an unattended upgrade, a second run) may hold a package
# lock. apt-get waits for the dpkg lock itself; "update" gives up at once on the
# lock of the package lists, so that one is waited for here. A download that
# fails, as while the mirror is being synced, is tried once more.
apt_get() {
  local errors status retried= deadline=$((SECONDS + 600))
  errors=$(mktemp)
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$errors" || status=$?
    cat "$errors" >&2
    [ "$status" -eq 0 ] && break
    if grep -q 'Could not get lock' "$errors" && [ "$SECONDS" -lt "$deadline" ]; then
      echo "apt-get $1: waiting for the package lock" >&2
      sleep 5
    elif [ -z "$retried" ]; then
      retried=1
      echo "apt-get $1 failed; trying once more" >&2
      sleep 10
    else
      break
    fi
  done
  rm -f "$errors"
  return "$status"
}

install_missing_packages() {
  local options=$1
  shift
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    [ -n "${packages_listed:-}" ] || apt_get update
    packages_listed=1
    # shellcheck disable=SC2086 # options is a list of words or empty
    apt_get install -y $options "${missing[@]}"
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y $options ${missing[*]}" >&2
    exit 1
  fi
}

ensure_packages() { install_missing_packages "" "$@"; }
# For packages whose recommendations would pull in far more than is used here.
ensure_packages_without_recommends() { install_missing_packages --no-install-recommends "$@"; }

BUILD_PACKAGES=(cmake make g++ pkg-config qtbase5-dev zlib1g-dev)
TEST_PACKAGES=(libfuse3-dev fuse3 libbenchmark-dev doctest-dev)
# The guest that meets the kernel's own HID drivers: qemu, a stock kernel with
# uhid and hidraw, and a static busybox for its initramfs; installed without
# recommends.
KERNEL_TEST_PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static)
# The start-up benchmark's X server; its recommendations (fonts, xauth) are not
# needed.
BENCH_PACKAGES=(xvfb)
# Wine runs the Windows test programs; it recommends the 32-bit loader and the
# whole desktop package, which 64-bit programs don't need. Its own fonts give
# the windows the faces a Windows desktop has; Xvfb is their display.
WINE_PACKAGES=(wine64 fonts-wine xvfb xauth)
# The guest that runs Wine against the kernel's HID drivers also needs udevd,
# without which Wine sees no device come or go.
WINE_GUEST_PACKAGES=(udev "${WINE_PACKAGES[@]}")
# The Windows program: the cross compiler, zlib for its static link, and
# dpkg-source, which unpacks Debian's Qt source with its patches (perl runs
# its configure).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev perl)
# The fuzz targets: Clang, and its runtime libraries with libFuzzer and the
# sanitizers.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)

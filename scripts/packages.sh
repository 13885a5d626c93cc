# Sourced by ./run and ./test: makes sure the Debian packages are there.
# As root the missing ones are installed; otherwise the apt-get line is printed.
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
    [ -n "${packages_listed:-}" ] || apt-get update
    packages_listed=1
    # shellcheck disable=SC2086 # options is a list of words or empty
    DEBIAN_FRONTEND=noninteractive apt-get install -y $options "${missing[@]}"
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
TEST_PACKAGES=(libfuse3-dev fuse3 g++-mingw-w64-x86-64-posix libbenchmark-dev)
# The guest that meets the kernel's own HID drivers: qemu, a stock kernel with
# uhid and hidraw, and a static busybox for its initramfs; installed without
# recommends.
KERNEL_TEST_PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static)
# The start-up benchmark's X server; its recommendations (fonts, xauth) are not
# needed.
BENCH_PACKAGES=(xvfb)
# Wine runs the Windows test program; it recommends the 32-bit loader and the
# whole desktop package, which the 64-bit console program doesn't need.
WINE_PACKAGES=(wine64)

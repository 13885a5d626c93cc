# Sourced by ./run and ./test: makes sure the Debian packages are there.
# As root the missing ones are installed; otherwise the apt-get line is printed.
# A first argument --no-install-recommends is passed on to apt-get, for the
# large packages whose recommends the tests don't need.
ensure_packages() {
  local options=()
  if [ "${1:-}" = --no-install-recommends ]; then
    options+=("$1")
    shift
  fi
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${options[@]}" "${missing[@]}"
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${options[*]} ${missing[*]}" >&2
    exit 1
  fi
}

BUILD_PACKAGES=(cmake make g++ pkg-config qtbase5-dev zlib1g-dev)
TEST_PACKAGES=(libfuse3-dev fuse3 g++-mingw-w64-x86-64-posix libbenchmark-dev)
# The guest that meets the kernel's own HID drivers: qemu, a stock kernel with
# uhid and hidraw, and a static busybox for its initramfs.
KERNEL_TEST_PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static)

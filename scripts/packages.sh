# Sourced by ./run and ./test: makes sure the Debian packages are there.
# As root the missing ones are installed; otherwise the apt-get line is printed.
ensure_packages() {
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
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

BUILD_PACKAGES=(cmake make g++ pkg-config qtbase5-dev zlib1g-dev)
TEST_PACKAGES=(libfuse3-dev fuse3 g++-mingw-w64-x86-64-posix libbenchmark-dev)

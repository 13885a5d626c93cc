#!/usr/bin/env bash
# Builds a static Qt 5 for 64-bit Windows with MinGW-w64 from Debian's own
# source package, its patches applied, and prints the folder it is installed
# in on the last line of standard output.
#
#     scripts/qt-windows.sh [CACHE_DIR]
#
# The install is kept in CACHE_DIR (default: $DUMPER_QT_WINDOWS_CACHE, else
# ~/.cache/kelvo-dumper/qt-windows), in a folder named after the source
# version and a hash of the configure line, and reused when it is complete.
# The cache lies outside the clone, so that a fresh clone on the same machine
# (as in CI) reuses it too: only a machine that has none pays the build. The system's apt sources are never touched:
# the source is fetched through an apt configuration of its own, kept in the
# cache, that names the same mirror and suites as deb-src.
set -euo pipefail
# ~ reads the password database where HOME is not set.
cache=${1:-${DUMPER_QT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-${HOME:-$(echo ~)}/.cache}/kelvo-dumper/qt-windows}}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
jobs=$(nproc)

say() { echo "qt-windows: $*" >&2; }
fail() { say "$*"; exit 1; }

# Each phase prints one line with its time.
phase_started=
phase_begin() { phase_started=$SECONDS; }
phase_end() { say "$1: $((SECONDS - phase_started)) s"; }

command -v x86_64-w64-mingw32-g++-posix >/dev/null || fail "x86_64-w64-mingw32-g++-posix is not installed"
command -v dpkg-source >/dev/null || fail "dpkg-source (dpkg-dev) is not installed"

# --- A private apt configuration for the source package. -------------------
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
sources=$apt_dir/sources/deb-src.sources
: >"$sources.new"
for file in /etc/apt/sources.list.d/*.sources; do
  [ -r "$file" ] || continue
  # deb822 stanzas: the same URIs, suites and keys, for source packages.
  sed -E 's/^Types:.*/Types: deb-src/' "$file" >>"$sources.new"
  echo >>"$sources.new"
done
list_file=$apt_dir/sources/deb-src.list
: >"$list_file.new"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -r "$file" ] || continue
  sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$file" >>"$list_file.new"
done
mv "$sources.new" "$sources"
mv "$list_file.new" "$list_file"
[ -s "$sources" ] || [ -s "$list_file" ] || fail "no apt sources to read the mirror from"

apt_options=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o APT::Sandbox::User="$(id -un)"
  -o Acquire::Retries=3
)
private_apt() { apt-get -q "${apt_options[@]}" "$@"; }

phase_begin
# The lists are read anew when older than a day: a superseded version may
# have left the mirror.
if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 -print -quit)" ]; then
  private_apt update >"$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; fail "apt-get update on the source lists failed"; }
fi
dsc=$(private_apt source --print-uris qtbase-opensource-src 2>/dev/null | grep -oE "[^' ]+\.dsc" | head -n 1 || true)
[ -n "$dsc" ] || fail "the mirror serves no source of qtbase-opensource-src"
dsc=${dsc##*/}
# The URI is percent-encoded ("+" as %2b).
dsc=$(printf '%b' "${dsc//%/\\x}")
version=${dsc#qtbase-opensource-src_}
version=${version%.dsc}

configure_options=(
  -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -static -static-runtime -release -opensource -confirm-license
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-openssl -no-freetype -no-direct2d
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz
  -no-sql-sqlite -no-sql-odbc
  -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent
  -no-feature-printer -no-feature-tabletevent
)
key=$(printf '%s\n' "$version" "$(x86_64-w64-mingw32-g++-posix -dumpfullversion)" "${configure_options[@]}" |
  sha256sum | cut -c1-12)
prefix=$cache/qt-$version-$key
if [ -f "$prefix/.complete" ]; then
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi

work=$cache/work-$version-$key
rm -rf "$work" "$prefix"
mkdir -p "$work/download"
(cd "$work/download" && private_apt source --download-only qtbase-opensource-src) >"$work/fetch.log" 2>&1 ||
  { cat "$work/fetch.log" >&2; fail "fetching qtbase-opensource-src $version failed"; }
phase_end "fetch ($version)"

phase_begin
# dpkg-source applies Debian's patches, its security fixes among them.
dpkg-source -x "$work/download/$dsc" "$work/source" >"$work/unpack.log" 2>&1 ||
  { cat "$work/unpack.log" >&2; fail "dpkg-source -x failed"; }
rm -rf "$work/download"
phase_end unpack

phase_begin
# The cross compiler is the posix-threads variant: the program is built with
# it too, and one libstdc++ links them both.
mkdir -p "$work/bin"
for tool in gcc g++; do
  ln -sf "$(command -v x86_64-w64-mingw32-$tool-posix)" "$work/bin/x86_64-w64-mingw32-$tool"
done
export PATH=$work/bin:$PATH
mkdir -p "$work/build"
(cd "$work/build" && "$work/source/configure" -prefix "$prefix" "${configure_options[@]}") >"$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log" >&2; fail "configure failed (log: $work/configure.log)"; }
phase_end configure

phase_begin
make -C "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; fail "the build failed (log: $work/build.log)"; }
phase_end build

phase_begin
make -C "$work/build" install >"$work/install.log" 2>&1 ||
  { tail -n 40 "$work/install.log" >&2; fail "install failed (log: $work/install.log)"; }
# The build folder is most of a gigabyte, and the install moves freely.
rm -rf "$work"
touch "$prefix/.complete"
phase_end install

echo "$prefix"

#!/usr/bin/env bash
# Prepares a machine to build and test Pym: Debian packages for both builds,
# Wine with its 32-bit part, and the Windows (i686) builds of the libraries
# Debian only ships for Linux. Idempotent: what is already there is skipped.
#
# The cross-built libraries go to $PYM_DEPS (default /var/cache/pym-deps),
# one folder per library and version, so a later run finds them again.
set -euo pipefail

PYM_DEPS=${PYM_DEPS:-/var/cache/pym-deps}
TRIPLE=i686-w64-mingw32
JOBS=$(nproc)
safe() { printf %s "$1" | tr -c 'A-Za-z0-9.+_-' _; }
log() { printf '[setup] %s\n' "$*"; }

[ "$(id -u)" = 0 ] || { echo "setup.sh must run as root (it installs packages)" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev ca-certificates openssl
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  libz-mingw-w64-dev
  wine wine32:i386 wine64 xvfb xauth x11-utils imagemagick xdotool xcompmgr
  libcurl4-openssl-dev zlib1g-dev libssl-dev nlohmann-json3-dev libpugixml-dev libminizip-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev clang-format
  mono-mcs libmono-system-drawing4.0-cil libmono-system-windows-forms4.0-cil libmono-system-management4.0-cil
  libmono-system-transactions4.0-cil libmono-system-data4.0-cil libmono-accessibility4.0-cil
  libmono-system-serviceprocess4.0-cil libmono-system-configuration-install4.0-cil
  libmono-system-runtime-serialization-formatters-soap4.0-cil
)

# --- Debian packages --------------------------------------------------------
apt_updated=0
apt_update() { [ $apt_updated = 1 ] || { apt-get update -qq; apt_updated=1; }; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  log "adding the i386 architecture (Wine's 32-bit part)"
  dpkg --add-architecture i386
  apt_updated=0
  need_update=1
fi

# A deb-src entry mirroring the archive's own binary entry, for apt-get source.
SRC_LIST=/etc/apt/sources.list.d/pym-deb-src.sources
if [ ! -f "$SRC_LIST" ]; then
  main_list=/etc/apt/sources.list.d/debian.sources
  if [ -f "$main_list" ]; then
    uri=$(awk '/^URIs:/{print $2; exit}' "$main_list")
  else
    uri=$(awk '$1=="deb"{for(i=2;i<=NF;i++) if($i ~ /^[a-z]+:\/\//){print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { echo "cannot find the Debian archive address for deb-src" >&2; exit 1; }
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  log "adding a deb-src entry for $codename"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$codename" >"$SRC_LIST"
  need_update=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "${need_update:-0}" = 1 ]; then
  apt_update
fi
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Windows builds of the libraries ----------------------------------------
mkdir -p "$PYM_DEPS"
TOOLCHAIN_DIR=$(cd "$(dirname "$0")/../cmake" && pwd)

# Version of a source package as apt would fetch it now (cached per run).
src_version() { apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2; exit}'; }

fetch_source() { # package workdir -> prints the unpacked source folder
  local pkg=$1 work=$2
  mkdir -p "$work"
  (cd "$work" && apt-get source -qq "$pkg" >/dev/null 2>&1) || {
    apt_update
    (cd "$work" && apt-get source -qq "$pkg" >/dev/null)
  }
  find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# cached NAME VERSION: sets $dest to the library's cache folder and records
# it; true (0) when a finished build is there already.
cached() {
  dest="$PYM_DEPS/$1-$(safe "$2")"
  echo "$dest" >"$PYM_DEPS/$1.path"
  if [ -f "$dest/.done" ]; then log "$1 $2: cached"; return 0; fi
  log "$1 $2: cross-building"
  rm -rf "$dest"
  return 1
}

source_version() { # the version of a source package; updates the lists once if needed
  local ver; ver=$(src_version "$1"); [ -n "$ver" ] || { apt_update; ver=$(src_version "$1"); }
  echo "$ver"
}

# Built with UNICODE, so the UTF-8 paths the program hands libcurl (files to
# upload, the CA bundle) are opened through the wide Windows calls; the
# "unicode" in its cache key rebuilds a cache made without it.
build_curl() {
  cached curl "$(source_version curl)-unicode" && return
  local work; work=$(mktemp -d); local src; src=$(fetch_source curl "$work")
  (cd "$src" && ./configure -q --host=$TRIPLE --prefix="$dest" --with-schannel --disable-shared --enable-static \
      --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-nghttp2 --disable-ldap \
      --disable-manual --with-zlib=/usr/$TRIPLE CC=$TRIPLE-gcc-posix CPPFLAGS="-DUNICODE -D_UNICODE" >/dev/null &&
   make -s -j"$JOBS" -C lib >/dev/null && make -s -C lib install >/dev/null && make -s -C include install >/dev/null)
  rm -rf "$work"; touch "$dest/.done"
}

build_pugixml() {
  cached pugixml "$(source_version pugixml)" && return
  local work; work=$(mktemp -d); local src; src=$(fetch_source pugixml "$work")
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_DIR/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DPUGIXML_WCHAR_MODE=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX="$dest" >/dev/null
  cmake --build "$work/build" >/dev/null && cmake --install "$work/build" >/dev/null
  rm -rf "$work"; touch "$dest/.done"
}

build_minizip() { # minizip lives in zlib's source, contrib/minizip
  cached minizip "$(source_version zlib)" && return
  local work; work=$(mktemp -d); local src; src=$(fetch_source zlib "$work")
  mkdir -p "$dest/include/minizip" "$dest/lib"
  local mz="$src/contrib/minizip" objs=()
  for f in ioapi unzip zip iowin32; do
    $TRIPLE-gcc-posix -O2 -I/usr/$TRIPLE/include -c "$mz/$f.c" -o "$work/$f.o"
    objs+=("$work/$f.o")
  done
  $TRIPLE-ar rcs "$dest/lib/libminizip.a" "${objs[@]}"
  cp "$mz"/{ioapi,unzip,zip,iowin32,crypt}.h "$dest/include/minizip/"
  rm -rf "$work"; touch "$dest/.done"
}

build_gtest() { # from the googletest package's own source tree
  cached googletest "$(dpkg-query -W -f='${Version}' googletest)" && return
  local work; work=$(mktemp -d)
  cmake -S /usr/src/googletest -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_DIR/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF \
    -DCMAKE_INSTALL_PREFIX="$dest" >/dev/null
  cmake --build "$work/build" >/dev/null && cmake --install "$work/build" >/dev/null
  rm -rf "$work"; touch "$dest/.done"
}

build_headers() { # header-only libraries, copied so the cross build sees only them
  cached nlohmann-json "$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)" && return
  mkdir -p "$dest/include"
  cp -r /usr/include/nlohmann "$dest/include/"
  touch "$dest/.done"
}

build_curl
build_pugixml
build_minizip
build_gtest
build_headers

# One file the win32 preset reads: where each library lives.
{
  echo "# written by tools/setup.sh"
  for l in curl pugixml minizip googletest nlohmann-json; do
    printf 'set(PYM_DEP_%s "%s")\n' "$(echo "$l" | tr 'a-z-' 'A-Z_')" "$(cat "$PYM_DEPS/$l.path")"
  done
} >"$PYM_DEPS/deps.cmake"
log "ready ($PYM_DEPS/deps.cmake)"

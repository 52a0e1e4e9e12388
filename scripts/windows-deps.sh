#!/usr/bin/env bash
# The Windows build's toolchain and compiled libraries.
#
# Installs Debian's mingw-w64 cross compiler, Wine and what the builds need,
# then cross-compiles the libraries that the program links (SQLite with FTS5,
# ICU, libxml2, libcurl over Schannel, OpenSSL's libcrypto) and GoogleTest
# from Debian's own source packages, each of the very version that the Linux
# build's -dev package has. Every library goes into a folder of its own under
# the cache, named after its source version:
#
#   ~/.cache/korvalis-windows/sqlite3-3.40.1-2+deb12u2/{include,lib}
#   ~/.cache/korvalis-windows/icu-72.1-3+deb12u1/{include,lib}
#   ...
#
# so only the first build is slow, and a new Debian version builds anew.
# A version's epoch ("1:" of zlib's 1:1.2.13.dfsg-1) is left out of the name.
# Prints the folders, separated by ";", as its one line of standard output
# (progress goes to standard error); the build passes them to CMake.
#
# Source packages need a deb-src entry: when apt has none, one is added in
# /etc/apt/sources.list.d/korvalis-deb-src.sources for exactly the archives,
# suites and components of the existing deb entries there.
set -euo pipefail

CACHE="${KORVALIS_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvalis-windows}"
JOBS="${JOBS:-4}"
HOST=x86_64-w64-mingw32
CC_WIN="$HOST-gcc-posix"
CXX_WIN="$HOST-g++-posix"

say() { echo "windows-deps: $*" >&2; }

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  g++-mingw-w64-x86-64-posix
  wine64
  dpkg-dev
  googletest
  tcl
  perl
  make
  zip
  unzip
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "устанавливаются пакеты: ${missing[*]}"
  $SUDO apt-get update -q >&2
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# The source version of the package that the Linux build compiles against;
# for a library that only the Windows build links, the archive's newest.
source_version() {
  local v
  v=$(dpkg-query -W -f='${db:Status-Status} ${source:Version}' "$1" 2>/dev/null | awk '$1 == "installed" { print $2 }')
  [ -n "$v" ] || v=$(apt-cache show --no-all-versions "$1" 2>/dev/null | awk '
      /^Version:/ { v = $2 } /^Source:/ { if (match($0, /\(.*\)/)) s = substr($0, RSTART + 1, RLENGTH - 2) }
      END { print (s != "" ? s : v) }')
  echo "$v"
}

# A deb-src twin of every enabled deb822 entry that has Types: deb.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/korvalis-deb-src.sources
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then return; fi
  if [ ! -f "$list" ]; then
    say "добавляется источник пакетов исходников: $list"
    local tmp
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
      [ "$f" = "$list" ] && continue
      # Each stanza with Types: deb is copied with Types: deb-src.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[ \t]*deb([ \t]|\n|$)/ {
             out = ""
             n = split($0, lines, "\n")
             for (i = 1; i <= n; i++) {
               if (lines[i] ~ /^#/) continue
               if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
               out = out lines[i] "\n"
             }
             printf "%s\n", out
           }' "$f" >> "$tmp"
    done
    $SUDO install -m 0644 "$tmp" "$list"
    rm -f "$tmp"
  fi
  $SUDO apt-get update -q >&2
}

# Unpacks the source package $1 of version $2 into $3 (patches applied).
fetch_source() {
  local pkg=$1 version=$2 dest=$3
  rm -rf "$dest"
  mkdir -p "$dest"
  (cd "$dest" && apt-get source -q --only-source "$pkg=$version" >&2) || return 1
  local dir
  dir=$(find "$dest" -mindepth 1 -maxdepth 1 -type d | head -1)
  [ -n "$dir" ] || return 1
  echo "$dir"
}

mkdir -p "$CACHE"
WORK="$CACHE/work"
PREFIXES=()
sources_ready=0

# build NAME BUILDER DEV [RECIPE]: runs BUILDER SRC PREFIX unless the folder
# NAME-VERSION[RECIPE] is complete already, VERSION being the source version
# of the installed package DEV and RECIPE a tag of the build's own options
# (a changed option gets a new tag, so that a cache made before builds anew). A security update may have taken that version out
# of the archive since DEV was installed: then the archive's other versions
# of the source, newest first, are tried (the message says which one).
build_unlocked() {
  local pkg=$1 builder=$2 dev=$3 recipe=${4:-} version prefix candidate src
  version=$(source_version "$dev")
  prefix="$CACHE/$pkg-${version#*:}$recipe"
  if [ -f "$prefix/.complete" ]; then PREFIXES+=("$prefix"); return; fi
  if [ "$sources_ready" = 0 ]; then ensure_deb_src; sources_ready=1; fi
  local candidates
  candidates=("$version" $(apt-cache showsrc --only-source "$pkg" 2>/dev/null |
                           awk '/^Version:/ { print $2 }' | sort -V -r))
  # A version built before is used before anything is fetched.
  for candidate in "${candidates[@]}"; do
    prefix="$CACHE/$pkg-${candidate#*:}$recipe"
    if [ -f "$prefix/.complete" ]; then PREFIXES+=("$prefix"); return; fi
  done
  for candidate in "${candidates[@]}"; do
    prefix="$CACHE/$pkg-${candidate#*:}$recipe"
    rm -rf "$prefix" "$WORK/$pkg"
    src=$(fetch_source "$pkg" "$candidate" "$WORK/$pkg") || continue
    [ "$candidate" = "$version" ] || say "исходников $pkg $version в архиве нет, взята версия $candidate"
    say "сборка $pkg $candidate для Windows (один раз)"
    "$builder" "$src" "$prefix" >&2
    touch "$prefix/.complete"
    rm -rf "$WORK/$pkg"
    PREFIXES+=("$prefix")
    return
  done
  say "не удалось получить исходники $pkg"
  exit 1
}

# with_lock NAME COMMAND...: runs COMMAND holding the cache's lock of the
# library NAME, so that builds sharing the cache (other worktrees, other
# users of the machine) never fetch, build or delete one library at once:
# a second one waits, then finds the folder complete. A failure ends the
# script, which lets go of the lock.
with_lock() {
  local name=$1 fd
  shift
  exec {fd}>"$CACHE/.$name.lock"
  flock "$fd"
  "$@"
  exec {fd}>&-
}
build() { with_lock "$1" build_unlocked "$@"; }

# The toolchain file for the libraries' own CMake builds.
TOOLCHAIN="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64.cmake"
cmake_cross() {
  local src=$1 prefix=$2
  shift 2
  cmake -S "$src" -B "$src/build-win" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$src/build-win" -j"$JOBS"
  cmake --install "$src/build-win"
}

# SQLite: the amalgamation made on this machine, compiled with the options
# that matter to the program (FTS5, as Debian's build has it).
# SQLITE_WIN32_NO_OVERLAPPED: each page is read and written at the file
# position set before, not through an OVERLAPPED offset; a synchronous call
# with an OVERLAPPED asks the system to post a completion, which under Wine
# is one more server round trip for every page of a database.
build_sqlite() {
  local src=$1 prefix=$2
  (cd "$src" && mkdir -p build-native && cd build-native && ../configure --disable-tcl >/dev/null &&
    make sqlite3.c sqlite3.h)
  mkdir -p "$prefix/include" "$prefix/lib"
  local b="$src/build-native"
  "$CC_WIN" -O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_MATH_FUNCTIONS \
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_DBSTAT_VTAB \
    -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION=0 -DSQLITE_MAX_SCHEMA_RETRY=25 \
    -DSQLITE_WIN32_NO_OVERLAPPED -c "$b/sqlite3.c" -o "$b/sqlite3.o"
  "$HOST-ar" rcs "$prefix/lib/libsqlite3.a" "$b/sqlite3.o"
  cp "$b/sqlite3.h" "$b/sqlite3ext.h" "$prefix/include/" 2>/dev/null || cp "$b/sqlite3.h" "$prefix/include/"
}

# ICU: a native build of the same source first, whose tools make the data
# for the cross build; static libraries with the data inside (libsicudt.a).
build_icu() {
  local src=$1/source prefix=$2
  mkdir -p "$src/../native" "$src/../win"
  (cd "$src/../native" && "$src/configure" --disable-tests --disable-samples --disable-extras >/dev/null &&
    make -j"$JOBS" >/dev/null)
  (cd "$src/../win" &&
    CC="$CC_WIN" CXX="$CXX_WIN" CFLAGS=-O2 CXXFLAGS="-O2 -std=c++17" \
      "$src/configure" --host="$HOST" --with-cross-build="$(cd "$src/../native" && pwd)" \
      --enable-static --disable-shared --disable-tests --disable-samples --disable-extras \
      --disable-tools --disable-icuio --disable-layoutex --with-data-packaging=static \
      --prefix="$prefix" >/dev/null &&
    make -j"$JOBS" >/dev/null && mkdir -p "$prefix/bin" && make install >/dev/null)
}

# libxml2: no iconv, zlib, lzma or Python; ICU's converters read the
# encodings a file declares.
build_libxml2() {
  local src=$1 prefix=$2 icu=$3
  cmake_cross "$src" "$prefix" -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=ON -DICU_INCLUDE_DIR="$icu/include" \
    -DICU_UC_LIBRARY_RELEASE="$icu/lib/libsicuuc.a" -DICU_I18N_LIBRARY_RELEASE="$icu/lib/libsicuin.a" \
    -DICU_DATA_LIBRARY_RELEASE="$icu/lib/libsicudt.a" \
    -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_TESTS=OFF \
    -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF \
    -DCMAKE_C_FLAGS=-DU_STATIC_IMPLEMENTATION
}

# libcurl over Schannel: HTTPS with the certificates of the Windows store,
# no TLS library to ship or keep current.
build_curl() {
  local src=$1 prefix=$2
  cmake_cross "$src" "$prefix" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_UNIX_SOCKETS=OFF
}

# OpenSSL: only libcrypto (hashes and constant-time compare of the studio).
build_openssl() {
  local src=$1 prefix=$2
  (cd "$src" && ./Configure mingw64 no-shared no-tests --cross-compile-prefix="$HOST-" \
      CC=gcc-posix CXX=g++-posix --prefix="$prefix" --libdir=lib >/dev/null &&
    make -j"$JOBS" build_libs >/dev/null && make install_dev >/dev/null)
}

# mimalloc: the Windows program's allocator. The system heap serialises every
# allocation of every thread on one lock (under Wine a futex round trip each
# time two threads meet there); mimalloc keeps a heap per thread. A static
# library without its malloc override: the program hands it C++'s new and
# delete and the allocations of SQLite, ICU and libxml2 (base/allocator_win.cpp).
build_mimalloc() {
  local src=$1 prefix=$2
  cmake_cross "$src" "$prefix" -DMI_OVERRIDE=OFF -DMI_BUILD_SHARED=OFF -DMI_BUILD_OBJECT=OFF \
    -DMI_BUILD_TESTS=OFF -DMI_INSTALL_TOPLEVEL=ON
}

# zlib: the studio's gzip answers. The library's own C files compiled into
# one static libz.a, as Debian's build has them (no assembler parts).
build_zlib() {
  local src=$1 prefix=$2 f
  mkdir -p "$prefix/include" "$prefix/lib" "$src/build-win"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
           uncompr zutil; do
    "$CC_WIN" -O2 -D_LARGEFILE64_SOURCE=1 -c "$src/$f.c" -o "$src/build-win/$f.o"
  done
  "$HOST-ar" rcs "$prefix/lib/libz.a" "$src"/build-win/*.o
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

# http-parser and PCRE2: what Debian's libgit2 builds against instead of
# the copies its source ships without (deps/ is left out of the +ds source).
# http-parser is one C file; PCRE2 only its 8-bit library, no JIT.
build_http_parser() {
  local src=$1 prefix=$2
  mkdir -p "$prefix/include" "$prefix/lib" "$src/build-win"
  "$CC_WIN" -O2 -c "$src/http_parser.c" -o "$src/build-win/http_parser.o"
  "$HOST-ar" rcs "$prefix/lib/libhttp_parser.a" "$src/build-win/http_parser.o"
  cp "$src/http_parser.h" "$prefix/include/"
}
build_pcre2() {
  local src=$1 prefix=$2
  cmake_cross "$src" "$prefix" -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=OFF
}

# libgit2, the configuration's history: no network transports' TLS, SSH or
# WinHTTP (the history is local), SHA-1 with collision detection as
# Debian's build has it, regular expressions from PCRE2, http-parser and
# zlib from their folders above.
build_libgit2() {
  local src=$1 prefix=$2
  cmake_cross "$src" "$prefix" -DKORVALIS_WINDOWS_DEPS="$HTTP_PARSER_PREFIX;$PCRE2_PREFIX;$ZLIB_PREFIX" \
    -DBUILD_TESTS=OFF -DBUILD_CLI=OFF -DUSE_HTTPS=OFF -DUSE_SSH=OFF -DUSE_WINHTTP=OFF -DUSE_NTLMCLIENT=OFF \
    -DUSE_GSSAPI=OFF -DUSE_HTTP_PARSER=system -DREGEX_BACKEND=pcre2 -DUSE_SHA1=CollisionDetection \
    -DUSE_SHA256=Builtin -DCMAKE_C_FLAGS=-DPCRE2_STATIC
}

# GoogleTest from Debian's own copy of its source.
build_gtest() {
  local prefix=$1
  rm -rf "$WORK/googletest"
  mkdir -p "$WORK"
  cp -r /usr/src/googletest "$WORK/googletest"
  cmake_cross "$WORK/googletest" "$prefix" -Dgtest_disable_pthreads=OFF
  rm -rf "$WORK/googletest"
}

build sqlite3 build_sqlite libsqlite3-dev -seek
build icu build_icu libicu-dev
ICU_PREFIX="${PREFIXES[-1]}"
build_libxml2_with_icu() { build_libxml2 "$1" "$2" "$ICU_PREFIX"; }
build libxml2 build_libxml2_with_icu libxml2-dev
build curl build_curl libcurl4-openssl-dev
build openssl build_openssl libssl-dev
build mimalloc build_mimalloc libmimalloc-dev
build zlib build_zlib zlib1g-dev
ZLIB_PREFIX="${PREFIXES[-1]}"
build http-parser build_http_parser libhttp-parser-dev
HTTP_PARSER_PREFIX="${PREFIXES[-1]}"
build pcre2 build_pcre2 libpcre2-dev
PCRE2_PREFIX="${PREFIXES[-1]}"
build libgit2 build_libgit2 libgit2-dev

gtest_prefix="$CACHE/googletest-$(source_version googletest)"
PREFIXES+=("$gtest_prefix")
build_gtest_once() {
  if [ ! -f "$gtest_prefix/.complete" ]; then
    say "сборка googletest для Windows (один раз)"
    build_gtest "$gtest_prefix" >&2
    touch "$gtest_prefix/.complete"
  fi
}
with_lock googletest build_gtest_once

# A CMake package NAME with the interface target TARGET over the headers'
# folder, of the version of the Debian package DEB.
header_package() {
  local name=$1 target=$2 version
  version=$(source_version "$3")
  version=${version%%[-+~]*}
  mkdir -p "$headers/lib/cmake/$name"
  cat > "$headers/lib/cmake/$name/${name}Config.cmake" <<CONFIG
if(NOT TARGET $target)
  add_library($target INTERFACE IMPORTED)
  set_target_properties($target PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$headers/include")
endif()
CONFIG
  cat > "$headers/lib/cmake/$name/${name}ConfigVersion.cmake" <<CONFIG
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION_MAJOR AND NOT PACKAGE_FIND_VERSION_MAJOR STREQUAL "${version%%.*}")
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
CONFIG
}

# The header-only libraries come from the Linux build's own -dev packages,
# each in a folder of its own so that /usr/include itself never reaches the
# cross compiler (its C library headers are not Windows ones).
headers="$CACHE/headers-$(source_version libboost-dev)-$(source_version nlohmann-json3-dev)-$(source_version libcli11-dev)"
PREFIXES+=("$headers")
headers_once() {
if [ ! -f "$headers/.complete" ]; then
  rm -rf "$headers"
  mkdir -p "$headers/include"
  for d in boost nlohmann CLI; do ln -s "/usr/include/$d" "$headers/include/$d"; done
  # Package files of their own: the packages' files name /usr/include.
  header_package nlohmann_json nlohmann_json::nlohmann_json nlohmann-json3-dev
  header_package CLI11 CLI11::CLI11 libcli11-dev
  touch "$headers/.complete"
fi
}
with_lock headers headers_once

(IFS=';'; echo "${PREFIXES[*]}")

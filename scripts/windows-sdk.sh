#!/usr/bin/env bash
# The Windows SDK the Windows build compiles against, once per machine:
#   Qt 6.4.2 qtbase (Core, Gui, Widgets, Network over Schannel, Sql with SQLite; shared, release),
#   QCoro 0.12 (Core, Network), GoogleTest (static), the nlohmann::json and cpp-httplib headers,
#   libsodium (static: lib/libsodium.a, include/sodium.h and include/sodium/; the update service
#   checks the maker's Ed25519 signature with it) with its Debian copyright file, and
#   tools/smartctl.exe with its licence text and Debian copyright file; which source package
#   (and version) each part came from is kept in share/corvell-windows-sdk/sources.tsv,
# all for 64-bit Windows with Debian's MinGW-w64 (posix threads), installed into
#   CORVELL_WINDOWS_SDK (default ${XDG_CACHE_HOME:-$HOME/.cache}/corvell/windows-sdk).
#
# A prebuilt copy of the libraries (CORVELL_WINDOWS_SDK_PREBUILT, default ../shared/windows-sdk
# beside the checkout) is unpacked when its digest and contents check out; otherwise everything is
# built from Debian's source packages (about 45 minutes on 2 cores for qtbase). smartctl.exe and
# libsodium are always built here, from Debian's smartmontools and libsodium sources, on top of
# either (smartctl about 2 minutes, libsodium about 4 on 2 busy cores), and kept from an earlier
# SDK when it has them. Source packages need a
# deb-src entry for Debian's archive: one is added under /etc/apt/sources.list.d when missing.
#
# The stamp is written last: a half-built SDK never counts as built, and running this again on a
# built SDK does nothing.
#   --check-sources   only fetch and prepare the sources (patches applied, SQLite amalgamation
#                     generated) in the work folder, without building Qt
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sdk=${CORVELL_WINDOWS_SDK:-${XDG_CACHE_HOME:-$HOME/.cache}/corvell/windows-sdk}
work=${CORVELL_WINDOWS_SDK_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/corvell/windows-sdk-build}
prebuilt_dir=${CORVELL_WINDOWS_SDK_PREBUILT:-$root/../shared/windows-sdk}
prebuilt_name=corvell-windows-sdk-qt6.4.2-mingw64.tar.xz
# The one prebuilt archive this script accepts. A different archive is rebuilt from source.
prebuilt_sha256=908cb3d39d508c8b8dc364a76d37952ee2be97e7e7716bc05bf5a34314e9521d
stamp_name=.corvell-windows-sdk
# Changes whenever what the SDK must hold changes: an older SDK is then rebuilt.
stamp_key="qtbase 6.4.2; qcoro 0.12.0; googletest; smartmontools bookworm; libsodium bookworm; headers; sources recorded; v4"
# What the prebuilt archive above was built from (its README): Qt's exact source package; of
# SQLite and QCoro the upstream version and the Debian release the source came from.
prebuilt_sources=$'qt6-base\t6.4.2+dfsg-10\tbookworm\nsqlite3\t3.40.1\tbookworm\nqcoro\t0.12.0\ttrixie'


qt_version=6.4.2
qt_source_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools 2>/dev/null || echo 6.4.2+dfsg-10)
mingw=x86_64-w64-mingw32
jobs=${CORVELL_JOBS:-$(nproc)}
check_only=0
[ "${1:-}" = "--check-sources" ] && check_only=1

if [ "$check_only" = 0 ] && [ -f "$sdk/$stamp_name" ] && [ "$(cat "$sdk/$stamp_name")" = "$stamp_key" ]; then
  echo "Windows SDK ready: $sdk"
  exit 0
fi

started=$(date +%s)
stage_no=0
stage() {
  stage_no=$((stage_no + 1))
  echo "==> windows-sdk [$stage_no] $* ($(( $(date +%s) - started )) s so far)"
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$work} CCACHE_NOHASHDIR=1
ccache=$(command -v ccache || true)

# --- sources -------------------------------------------------------------------------------------

# apt-get source needs deb-src entries: bookworm for qtbase, SQLite, smartmontools and libsodium, trixie for
# QCoro (bookworm's 0.8.0 tarball is no longer served by the archive).
ensure_deb_src() {
  local want=() f=/etc/apt/sources.list.d/corvell-deb-src.sources
  # grep reads to the end: with -q it would end the pipe early, and pipefail count that a failure.
  apt-cache showsrc smartmontools 2>/dev/null | grep '^Package:' >/dev/null || want+=(bookworm)
  apt-cache showsrc qcoro 2>/dev/null | grep '^Version: 0\.12' >/dev/null || want+=(trixie)
  [ ${#want[@]} -eq 0 ] && return 0
  echo "Adding a deb-src entry for Debian's archive (${want[*]}) in $f"
  $sudo tee "$f" >/dev/null <<EOF
# Source packages for the Windows build of Corvell (scripts/windows-sdk.sh).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -qq
}

# Downloads one source package (apt checks the files against the archive's signed index) into
# $work/src/<package> and prints the path of its upstream tarball.
fetch_source() {
  local wanted=$1 pkg=${1%%[=/]*} dir="$work/src/${1%%[=/]*}"
  mkdir -p "$dir"
  if ! ls "$dir"/*.orig.tar.* >/dev/null 2>&1; then
    # Trixie's QCoro .dsc is missing on the mirror (404) while its tarballs download: apt-get
    # then exits non-zero with the tarball in place, which is all that is needed.
    (cd "$dir" && apt-get source --download-only -qq "$wanted" >&2) || true
  fi
  local tarball
  tarball=$(ls "$dir"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1 || true)
  [ -n "$tarball" ] || { echo "windows-sdk: could not download the source of $pkg ($wanted)" >&2; exit 1; }
  echo "$tarball"
}

# The Debian version of the source package fetched into $work/src/<package>, from the names of its
# files (the .dsc may be missing, the Debian tarball is not).
source_version() {
  local file
  file=$(ls "$work/src/$1"/*.debian.tar.* "$work/src/$1"/*.dsc 2>/dev/null | head -n1 || true)
  [ -n "$file" ] || { echo "windows-sdk: no Debian files of $1 in $work/src/$1" >&2; exit 1; }
  file=$(basename "$file")
  file=${file#"$1"_}
  echo "${file%%.debian.tar.*}" | sed 's/\.dsc$//'
}

# Unpacks a tarball into $work/build/<name> afresh and prints the source folder.
unpack() {
  local tarball=$1 name=$2 dest="$work/build/$2"
  rm -rf "$dest" && mkdir -p "$dest"
  tar -xf "$tarball" -C "$dest" --no-same-owner
  local top
  top=$(find "$dest" -mindepth 1 -maxdepth 1 -type d | head -n1)
  echo "$top"
}

prepare_qtbase() {
  local tarball src
  tarball=$(fetch_source "qt6-base=$qt_source_version")
  src=$(unpack "$tarball" qtbase)
  patch -d "$src" -p1 --forward --batch < "$root/scripts/windows-sdk/patches/qtbase-6.4.2-no-wintab.diff" >&2
  # Debian's dfsg tarball drops Qt's SQLite copy: put the amalgamation from Debian's own SQLite
  # source package where Qt's build looks for it.
  local sqlite_tarball sqlite_src
  sqlite_tarball=$(fetch_source "sqlite3/bookworm")
  sqlite_src=$(unpack "$sqlite_tarball" sqlite3)
  (cd "$sqlite_src" && ./configure --disable-tcl >/dev/null && make -j"$jobs" sqlite3.c >/dev/null) >&2
  mkdir -p "$src/src/3rdparty/sqlite"
  cp "$sqlite_src/sqlite3.c" "$sqlite_src/sqlite3.h" "$sqlite_src/sqlite3ext.h" "$src/src/3rdparty/sqlite/"
  echo "$src"
}

prepare_qcoro() {
  local tarball src
  tarball=$(fetch_source "qcoro/trixie")
  src=$(unpack "$tarball" qcoro)
  patch -d "$src" -p1 --forward --batch < "$root/scripts/windows-sdk/patches/qcoro-0.12.0-export-nested-classes.diff" >&2
  echo "$src"
}

# --- the libraries, from source ------------------------------------------------------------------

build_from_source() {
  local into=$1
  command -v tclsh >/dev/null || { echo "windows-sdk: tclsh is needed for SQLite's amalgamation (apt-get install tcl)" >&2; exit 1; }
  stage "Fetching sources (qt6-base $qt_source_version, sqlite3, qcoro 0.12)"
  ensure_deb_src
  local qt_src qcoro_src
  qt_src=$(prepare_qtbase)
  qcoro_src=$(prepare_qcoro)
  [ "$check_only" = 1 ] && { echo "Sources ready: $qt_src, $qcoro_src"; return 0; }

  mkdir -p "$into/share/corvell-windows-sdk/patches"
  # Which sources went in, for the notices the program folder carries (scripts/third-party-notices.sh).
  printf 'qt6-base\t%s\tbookworm\nsqlite3\t%s\tbookworm\nqcoro\t%s\ttrixie\n' \
    "$(source_version qt6-base)" "$(source_version sqlite3)" "$(source_version qcoro)" \
    > "$into/share/corvell-windows-sdk/sources.tsv"
  cp "$root/scripts/windows-sdk/toolchain-mingw64-posix.cmake" "$into/share/corvell-windows-sdk/"
  cp "$root"/scripts/windows-sdk/patches/*.diff "$into/share/corvell-windows-sdk/patches/"
  local toolchain="$into/share/corvell-windows-sdk/toolchain-mingw64-posix.cmake"
  local launcher=()
  [ -n "$ccache" ] && launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$ccache" -DCMAKE_CXX_COMPILER_LAUNCHER="$ccache")

  stage "Configuring qtbase $qt_version for Windows"
  local features=()
  for f in opengl vulkan dbus icu openssl printsupport concurrent xml testlib sql_odbc sql_psql \
           sql_mysql sql_ibase sql_oci sql_db2 system_zlib system_pcre2 system_png system_jpeg \
           system_harfbuzz system_freetype system_doubleconversion system_sqlite; do
    features+=("-DFEATURE_$f=OFF")
  done
  cmake -S "$qt_src" -B "$work/build/qtbase-build" -G Ninja "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$into" -DQT_HOST_PATH=/usr \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF \
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
    -DFEATURE_schannel=ON -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON "${features[@]}"
  stage "Building qtbase (about 45 minutes on 2 cores)"
  nice -n 10 cmake --build "$work/build/qtbase-build" -j "$jobs"
  cmake --install "$work/build/qtbase-build"

  stage "Building QCoro 0.12"
  cmake -S "$qcoro_src" -B "$work/build/qcoro-build" -G Ninja "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$into/lib/cmake/Qt6/qt.toolchain.cmake" -DQT_HOST_PATH=/usr \
    -DCMAKE_INSTALL_PREFIX="$into" -DCMAKE_BUILD_TYPE=Release -DUSE_QT_VERSION=6 \
    -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
    -DQCORO_WITH_QTTEST=OFF -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTQUICK=OFF \
    -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF
  nice -n 10 cmake --build "$work/build/qcoro-build" -j "$jobs"
  cmake --install "$work/build/qcoro-build"

  stage "Building GoogleTest from /usr/src/googletest"
  [ -f /usr/src/googletest/CMakeLists.txt ] || { echo "windows-sdk: libgtest-dev's sources are missing (/usr/src/googletest)" >&2; exit 1; }
  cmake -S /usr/src/googletest -B "$work/build/gtest-build" -G Ninja "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$into" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON
  nice -n 10 cmake --build "$work/build/gtest-build" -j "$jobs"
  cmake --install "$work/build/gtest-build"
}

# --- the libraries, prebuilt ---------------------------------------------------------------------

# What an SDK must hold for the build, the deployment and the tests.
required_files=(
  bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Network.dll bin/Qt6Sql.dll
  bin/libQCoro6Core.dll bin/libQCoro6Network.dll
  plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll
  plugins/styles/qwindowsvistastyle.dll plugins/sqldrivers/qsqlite.dll
  plugins/tls/qschannelbackend.dll plugins/imageformats/qico.dll
  lib/libgtest.a lib/libgmock.a lib/libgtest_main.a
  lib/cmake/Qt6/qt.toolchain.cmake lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake
  lib/cmake/Qt6Sql/Qt6SqlConfig.cmake lib/cmake/Qt6Network/Qt6NetworkConfig.cmake
  lib/cmake/QCoro6/QCoro6Config.cmake lib/cmake/GTest/GTestConfig.cmake
  include/qcoro6/qcoro/qcorotask.h
  share/corvell-windows-sdk/toolchain-mingw64-posix.cmake
)

# Checks the prebuilt archive: its digest must be the one named above, every member must be a
# plain file or folder under corvell-windows-sdk/ (no links, devices, absolute paths or ".."),
# and it must hold the files the build needs, with the same toolchain file and patches as here.
unpack_prebuilt() {
  local into=$1 archive="$prebuilt_dir/$prebuilt_name"
  [ -f "$archive" ] || return 1
  stage "Checking the prebuilt SDK $archive"
  local digest
  digest=$(sha256sum "$archive" | cut -d' ' -f1)
  if [ "$digest" != "$prebuilt_sha256" ]; then
    echo "windows-sdk: $archive has SHA-256 $digest, not $prebuilt_sha256: not used" >&2
    return 1
  fi
  local listing
  listing=$(tar -tvJf "$archive") || return 1
  if printf '%s\n' "$listing" | awk '{print substr($1,1,1)}' | grep -qv '^[-d]$'; then
    echo "windows-sdk: $archive holds links or special files: not used" >&2
    return 1
  fi
  if tar -tJf "$archive" | grep -qvE '^corvell-windows-sdk/' ||
     tar -tJf "$archive" | grep -qE '(^|/)\.\.(/|$)'; then
    echo "windows-sdk: $archive holds members outside corvell-windows-sdk/: not used" >&2
    return 1
  fi
  stage "Unpacking the prebuilt SDK into $into"
  tar -xJf "$archive" -C "$into" --strip-components=1 --no-same-owner --no-same-permissions
  local f
  for f in "${required_files[@]}"; do
    [ -f "$into/$f" ] || { echo "windows-sdk: the prebuilt SDK lacks $f: not used" >&2; return 1; }
  done
  cmp -s "$into/share/corvell-windows-sdk/toolchain-mingw64-posix.cmake" \
         "$root/scripts/windows-sdk/toolchain-mingw64-posix.cmake" || {
    echo "windows-sdk: the prebuilt SDK's toolchain file differs from scripts/windows-sdk: not used" >&2; return 1; }
  for f in "$root"/scripts/windows-sdk/patches/*.diff; do
    cmp -s "$f" "$into/share/corvell-windows-sdk/patches/$(basename "$f")" || {
      echo "windows-sdk: the prebuilt SDK was not made with $(basename "$f"): not used" >&2; return 1; }
  done
  return 0
}

# --- headers and smartctl.exe --------------------------------------------------------------------

install_headers() {
  local into=$1
  stage "Copying the nlohmann::json and cpp-httplib headers"
  [ -f /usr/include/nlohmann/json.hpp ] || {
    echo "windows-sdk: nlohmann-json3-dev is needed" >&2; exit 1; }
  mkdir -p "$into/include"
  cp -r /usr/include/nlohmann "$into/include/"
  # Debian's libcpp-httplib-dev ships a header whose bodies live in a Linux library: the
  # header-only original comes from its source package.
  local tarball
  ensure_deb_src
  tarball=$(fetch_source "cpp-httplib/bookworm")
  tar -xf "$tarball" -C "$into/include" --no-same-owner --wildcards --strip-components=1 '*/httplib.h'
  [ -f "$into/include/httplib.h" ] || { echo "windows-sdk: no httplib.h in $tarball" >&2; exit 1; }
  # nlohmann's CMake package is architecture-free: the same files serve the cross build.
  mkdir -p "$into/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$into/share/cmake/"
}

# smartctl.exe from Debian's smartmontools source, with the same compiler, linked statically so
# that it runs from tools\ without the program's DLLs beside it.
build_smartctl() {
  local into=$1
  stage "Building smartctl.exe from Debian's smartmontools source"
  ensure_deb_src
  local tarball src
  tarball=$(fetch_source "smartmontools/bookworm")
  src=$(unpack "$tarball" smartmontools)
  local cc="$mingw-gcc-posix" cxx="$mingw-g++-posix"
  [ -n "$ccache" ] && { cc="$ccache $cc"; cxx="$ccache $cxx"; }
  (cd "$src" &&
    ./configure --host="$mingw" CC="$cc" CXX="$cxx" \
      --with-nvme-devicescan LDFLAGS="-static -static-libgcc -static-libstdc++" >/dev/null &&
    nice -n 10 make -j"$jobs" smartctl.exe >/dev/null)
  mkdir -p "$into/tools"
  cp "$src/smartctl.exe" "$into/tools/smartctl.exe"
  "$mingw-strip" "$into/tools/smartctl.exe"
  cp "$src/COPYING" "$into/tools/smartctl-COPYING.txt"
  # Debian's copyright file of the source package, and which version it was, for the notices.
  tar -xOf "$(ls "$work/src/smartmontools"/*.debian.tar.* | head -n1)" debian/copyright \
    > "$into/tools/smartctl-copyright.txt"
  printf 'smartmontools\t%s\tbookworm\n' "$(source_version smartmontools)" > "$into/tools/smartctl-source.tsv"
  echo "smartctl $(basename "$tarball" | sed -E 's/^smartmontools_([^.]+\.[^.]+).*/\1/') from Debian's smartmontools source package, GPL-2.0-or-later: https://www.smartmontools.org" \
    > "$into/tools/smartctl-README.txt"
}

# libsodium from Debian's source package with Debian's own patches (its security fixes), static,
# for the update service's signature check: lib/libsodium.a, include/sodium.h, include/sodium/.
# Debian's tarball is the tagged source without configure: autoreconf makes it, as Debian's build
# does. Its copyright file, licence and version are kept in share/corvell-windows-sdk/libsodium/
# for the notices.
build_libsodium() {
  local into=$1
  stage "Building libsodium (static) from Debian's libsodium source"
  local tool
  for tool in autoreconf aclocal libtoolize; do
    command -v "$tool" >/dev/null || { echo "windows-sdk: $tool is missing (scripts/deps.sh installs autoconf, automake, libtool)" >&2; exit 1; }
  done
  ensure_deb_src
  local tarball src debian_tar
  tarball=$(fetch_source "libsodium/bookworm")
  src=$(unpack "$tarball" libsodium)
  debian_tar=$(ls "$work/src/libsodium"/*.debian.tar.* | head -n1)
  tar -xf "$debian_tar" -C "$src" --no-same-owner debian
  if [ -f "$src/debian/patches/series" ]; then
    local p
    while read -r p; do
      case "$p" in ''|'#'*) continue ;; esac
      patch -d "$src" -p1 --forward --batch < "$src/debian/patches/$p" >/dev/null
    done < "$src/debian/patches/series"
  fi
  local cc="$mingw-gcc-posix"
  [ -n "$ccache" ] && cc="$ccache $cc"
  local prefix="$work/build/libsodium-prefix"
  rm -rf "$prefix"
  local log="$work/build/libsodium-build.log"
  (cd "$src" && autoreconf -fi &&
    ./configure --host="$mingw" CC="$cc" --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking &&
    nice -n 10 make -j"$jobs" && make install) >"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; echo "windows-sdk: the libsodium build failed (see $log)" >&2; exit 1; }
  [ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ] ||
    { echo "windows-sdk: the libsodium build made no lib/libsodium.a" >&2; exit 1; }
  mkdir -p "$into/lib" "$into/include" "$into/share/corvell-windows-sdk/libsodium"
  cp "$prefix/lib/libsodium.a" "$into/lib/"
  rm -rf "$into/include/sodium"
  cp -r "$prefix/include/sodium.h" "$prefix/include/sodium" "$into/include/"
  cp "$src/debian/copyright" "$into/share/corvell-windows-sdk/libsodium/copyright"
  cp "$src/LICENSE" "$into/share/corvell-windows-sdk/libsodium/LICENSE"
  printf 'libsodium\t%s\tbookworm\n' "$(source_version libsodium)" > "$into/share/corvell-windows-sdk/libsodium/source.tsv"
}

# --- main ----------------------------------------------------------------------------------------

for tool in "$mingw-g++-posix" "$mingw-gcc-posix" "$mingw-strip" cmake ninja; do
  command -v "$tool" >/dev/null || { echo "windows-sdk: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$work"

if [ "$check_only" = 1 ]; then
  build_from_source "$work/unused-prefix"
  exit 0
fi

echo "Windows SDK: $sdk"
mkdir -p "$(dirname "$sdk")"
rm -rf "$sdk.partial"
mkdir -p "$sdk.partial"
if unpack_prebuilt "$sdk.partial"; then
  printf '%s\n' "$prebuilt_sources" > "$sdk.partial/share/corvell-windows-sdk/sources.tsv"
else
  rm -rf "$sdk.partial" && mkdir -p "$sdk.partial"
  echo "No usable prebuilt SDK: building from Debian's sources (about 50 minutes on 2 cores)."
  build_from_source "$sdk.partial"
  for f in "${required_files[@]}"; do
    [ -f "$sdk.partial/$f" ] || { echo "windows-sdk: the build did not produce $f" >&2; exit 1; }
  done
fi
install_headers "$sdk.partial"
# smartctl.exe is kept from an earlier SDK when there is one: it is built once per machine.
if [ -f "$sdk/tools/smartctl.exe" ] && [ -f "$sdk/tools/smartctl-COPYING.txt" ] &&
   [ -f "$sdk/tools/smartctl-copyright.txt" ] && [ -f "$sdk/tools/smartctl-source.tsv" ]; then
  mkdir -p "$sdk.partial/tools" && cp "$sdk"/tools/* "$sdk.partial/tools/"
else
  build_smartctl "$sdk.partial"
fi
cat "$sdk.partial/tools/smartctl-source.tsv" >> "$sdk.partial/share/corvell-windows-sdk/sources.tsv"
# libsodium likewise: kept from an earlier SDK when it is there whole.
sodium_files=(lib/libsodium.a include/sodium.h include/sodium/version.h
  share/corvell-windows-sdk/libsodium/copyright share/corvell-windows-sdk/libsodium/LICENSE
  share/corvell-windows-sdk/libsodium/source.tsv)
sodium_kept=1
for f in "${sodium_files[@]}"; do [ -f "$sdk/$f" ] || sodium_kept=0; done
if [ "$sodium_kept" = 1 ]; then
  mkdir -p "$sdk.partial/lib" "$sdk.partial/include" "$sdk.partial/share/corvell-windows-sdk"
  cp "$sdk/lib/libsodium.a" "$sdk.partial/lib/"
  cp -r "$sdk/include/sodium.h" "$sdk/include/sodium" "$sdk.partial/include/"
  cp -r "$sdk/share/corvell-windows-sdk/libsodium" "$sdk.partial/share/corvell-windows-sdk/"
else
  sodium_started=$(date +%s)
  build_libsodium "$sdk.partial"
  echo "libsodium built in $(( $(date +%s) - sodium_started )) s"
fi
cat "$sdk.partial/share/corvell-windows-sdk/libsodium/source.tsv" >> "$sdk.partial/share/corvell-windows-sdk/sources.tsv"
rm -rf "$sdk"
mv "$sdk.partial" "$sdk"
stage "Writing the stamp"
printf '%s' "$stamp_key" > "$sdk/$stamp_name"
echo "Windows SDK ready: $sdk ($(du -sh "$sdk" | cut -f1), $(( $(date +%s) - started )) s)"

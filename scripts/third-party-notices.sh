#!/usr/bin/env bash
# Writes the third-party notices a package of Corvell ships: for each component it carries, its
# licence text and a notice (which component, which version, its licence, where its source is:
# Debian's source package with the version used), taken from this machine's Debian packages
# (/usr/share/common-licenses, /usr/share/doc/<package>/copyright) and, for the Windows build,
# from what scripts/windows-sdk.sh recorded of the sources it built.
#   ./scripts/third-party-notices.sh windows FOLDER SDK   the MSI's program folder: FOLDER holds
#                                                         NOTICE.txt, components.tsv, the licence
#                                                         texts and the patches applied to Qt and
#                                                         QCoro
#   ./scripts/third-party-notices.sh debian FOLDER        the Debian package: NOTICE.txt and
#                                                         components.tsv (the licence texts are in
#                                                         /usr/share/doc/corvell/copyright)
# components.tsv, one line per component: name, version, licence, source, files. The window's
# Settings > About lists it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
kind=${1:-}
out=${2:-}
sdk=${3:-}
case "$kind" in
  windows) [ -n "$out" ] && [ -n "$sdk" ] || { echo "usage: $0 windows FOLDER SDK" >&2; exit 2; } ;;
  debian) [ -n "$out" ] || { echo "usage: $0 debian FOLDER" >&2; exit 2; } ;;
  *) echo "usage: $0 windows FOLDER SDK | debian FOLDER" >&2; exit 2 ;;
esac

fail() { echo "third-party notices: $*" >&2; exit 1; }

# A Debian package's version and its source package's name and version, as installed here.
installed() {
  dpkg-query -W -f='${Version}\t${source:Package}\t${source:Version}\n' "$1" 2>/dev/null ||
    fail "the Debian package $1 is not installed (scripts/deps.sh installs it)"
}
# The version (and Debian release) a source was recorded with by scripts/windows-sdk.sh:
# "6.4.2+dfsg-10<TAB>bookworm"; a version without a Debian revision is the upstream one.
recorded() {
  local line
  line=$(awk -F'\t' -v p="$1" '$1 == p { print $2 "\t" $3 }' "$sdk/share/corvell-windows-sdk/sources.tsv" 2>/dev/null)
  [ -n "$line" ] && [ "${line%%$'\t'*}" != "" ] ||
    fail "$sdk/share/corvell-windows-sdk/sources.tsv does not say which $1 was built (run scripts/windows-sdk.sh)"
  echo "$line"
}
copyright() {
  local file=/usr/share/doc/$1/copyright
  [ -f "$file" ] || fail "$file is missing"
  cp "$file" "$out/$2"
}
# Where a source package is: its exact version, or (upstream version only) its Debian release.
where() {
  if [[ "$2" == *-* ]] || [ -z "${3:-}" ]; then
    echo "Debian source package $1 $2: \`apt-get source $1=$2\`, or https://snapshot.debian.org/package/$1/$2/"
  else
    echo "Debian source package $1 $2 from Debian $3: \`apt-get source $1/$3\`, or https://snapshot.debian.org/package/$1/"
  fi
}

rm -rf "$out"
mkdir -p "$out"
notice="$out/NOTICE.txt"
tsv="$out/components.tsv"
: >"$tsv"
version=$(grep 'kAppVersion = ' src/core/base/version.h | grep -o '[0-9]\+\.[0-9]\+\.[0-9]\+' | head -n1)
[ -n "$version" ] || fail "no version in src/core/base/version.h"

# name, version, licence, source, files, licence files (for the notice)
component() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" >>"$tsv"
  {
    echo "$1 $2"
    echo "  Licence: $3 (${6})"
    echo "  In this package: $5"
    echo "  Source: $4"
    echo
  } >>"$notice"
}

{
  echo "Corvell $version: third-party components"
  echo
  if [ "$kind" = windows ]; then
    echo "Corvell is the maker's own program. It carries the components below, each under its own"
    echo "licence; the texts are in this folder. Each was built from Debian's source package named"
    echo "with its version; the changes made for the Windows build are in patches\\ here."
  else
    echo "Corvell is the maker's own program. The components below are built into its programs,"
    echo "each under its own licence; the texts are in /usr/share/doc/corvell/copyright. The"
    echo "libraries it runs on (Qt, QCoro, SQLite, libsodium) come from their own Debian packages."
  fi
  echo
} >"$notice"

IFS=$'\t' read -r json_bin json_src json_src_ver < <(installed nlohmann-json3-dev)
IFS=$'\t' read -r qcoro_bin qcoro_src qcoro_src_ver < <(installed libqcoro6core0)

if [ "$kind" = windows ]; then
  IFS=$'\t' read -r qt_ver qt_suite < <(recorded qt6-base)
  IFS=$'\t' read -r sqlite_ver sqlite_suite < <(recorded sqlite3)
  IFS=$'\t' read -r qcoro_ver qcoro_suite < <(recorded qcoro)
  IFS=$'\t' read -r smart_ver smart_suite < <(recorded smartmontools)
  IFS=$'\t' read -r sodium_ver sodium_suite < <(recorded libsodium)
  IFS=$'\t' read -r gcc_bin gcc_src gcc_src_ver < <(installed gcc-mingw-w64-x86-64-posix-runtime)
  IFS=$'\t' read -r mingw_bin mingw_src mingw_src_ver < <(installed mingw-w64-x86-64-dev)
  for text in LGPL-3 GPL-3 GPL-2; do cp "/usr/share/common-licenses/$text" "$out/$text.txt"; done
  copyright libqt6core6 qt6-base-copyright.txt
  copyright libsqlite3-0 sqlite3-copyright.txt
  copyright libqcoro6core0 qcoro-copyright.txt
  copyright gcc-mingw-w64-x86-64-posix-runtime gcc-mingw-w64-copyright.txt
  copyright mingw-w64-x86-64-dev mingw-w64-copyright.txt
  copyright nlohmann-json3-dev nlohmann-json3-copyright.txt
  [ -f "$sdk/tools/smartctl-copyright.txt" ] || fail "$sdk/tools/smartctl-copyright.txt is missing (run scripts/windows-sdk.sh)"
  cp "$sdk/tools/smartctl-copyright.txt" "$out/smartmontools-copyright.txt"
  for f in copyright LICENSE; do
    [ -f "$sdk/share/corvell-windows-sdk/libsodium/$f" ] ||
      fail "$sdk/share/corvell-windows-sdk/libsodium/$f is missing (run scripts/windows-sdk.sh)"
  done
  cp "$sdk/share/corvell-windows-sdk/libsodium/copyright" "$out/libsodium-copyright.txt"
  cp "$sdk/share/corvell-windows-sdk/libsodium/LICENSE" "$out/libsodium-LICENSE.txt"
  mkdir -p "$out/patches"
  cp "$root"/scripts/windows-sdk/patches/*.diff "$out/patches/"
  component "Qt" "${qt_ver%%+*}" "LGPL-3.0-only" "$(where qt6-base "$qt_ver" "$qt_suite"), with patches\\qtbase-*.diff" \
    "Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, Qt6Network.dll, Qt6Sql.dll and the plugins in platforms\\, styles\\, sqldrivers\\, tls\\, imageformats\\" \
    "LGPL-3.txt, GPL-3.txt, qt6-base-copyright.txt"
  component "SQLite" "${sqlite_ver%%-*}" "public domain" "$(where sqlite3 "$sqlite_ver" "$sqlite_suite")" \
    "built into sqldrivers\\qsqlite.dll" "sqlite3-copyright.txt"
  component "QCoro" "${qcoro_ver%%-*}" "MIT" "$(where qcoro "$qcoro_ver" "$qcoro_suite"), with patches\\qcoro-*.diff" \
    "libQCoro6Core.dll, libQCoro6Network.dll" "qcoro-copyright.txt"
  component "GCC runtime libraries" "${gcc_bin%%-*}" "GPL-3.0-or-later WITH GCC-exception-3.1" \
    "$(where "$gcc_src" "$gcc_src_ver"), which builds them from Debian's gcc-12-source ${gcc_bin%+"$gcc_src_ver"*} (package $gcc_bin)" "libstdc++-6.dll, libgcc_s_seh-1.dll" \
    "GPL-3.txt, gcc-mingw-w64-copyright.txt (the GCC Runtime Library Exception is in it)"
  component "MinGW-w64 winpthreads" "${mingw_src_ver%%-*}" "MIT and BSD-3-Clause" \
    "$(where "$mingw_src" "$mingw_src_ver")" "libwinpthread-1.dll" "mingw-w64-copyright.txt"
  component "smartctl (smartmontools)" "${smart_ver%%-*}" "GPL-2.0-or-later" "$(where smartmontools "$smart_ver" "$smart_suite")" \
    "tools\\smartctl.exe" "GPL-2.txt, tools\\smartctl-COPYING.txt, smartmontools-copyright.txt"
  component "JSON for Modern C++" "${json_bin%%-*}" "MIT" "$(where "$json_src" "$json_src_ver")" \
    "built into Corvell.exe and corvell-scan.exe" "nlohmann-json3-copyright.txt"
  component "libsodium" "${sodium_ver%%-*}" "ISC" "$(where libsodium "$sodium_ver" "$sodium_suite")" \
    "built into Corvell.exe, corvell-scan.exe and corvell-service.exe (the update manifest's signature check)" \
    "libsodium-LICENSE.txt, libsodium-copyright.txt"
else
  component "JSON for Modern C++" "${json_bin%%-*}" "MIT" "$(where "$json_src" "$json_src_ver")" \
    "built into corvell and corvell-scan" "/usr/share/doc/corvell/copyright"
  component "QCoro" "${qcoro_bin%%-*}" "MIT" "$(where "$qcoro_src" "$qcoro_src_ver")" \
    "its templates built into corvell and corvell-scan; the libraries from the Debian package" \
    "/usr/share/doc/corvell/copyright"
fi
echo "third-party notices: $(wc -l <"$tsv") components in $out"

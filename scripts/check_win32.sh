#!/usr/bin/env bash
# The Win32 files only build on Windows. Here: compile-check every *_win.cpp with the MinGW-w64
# cross compiler, then build the pure-Win32 test programs (tests/win32) and run them under Wine
# with the null graphics driver (no X server needed) in a throw-away prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob globstar
files=(src/**/*_win.cpp)
[ ${#files[@]} -eq 0 ] && exit 0
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++
for f in "${files[@]}"; do
  echo "win32 compile check: $f"
  # Win32 units include only the standard library, Windows headers and their own plain header.
  "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -Isrc -DCORVELL_WIN32_CHECK "$f"
done

wine=""
for w in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  [ -n "$w" ] && [ -x "$w" ] && { wine=$w; break; }
done
if [ -z "$wine" ]; then
  echo "win32 run check: Wine is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi
out=build-win32
mkdir -p "$out"
prefix=$(mktemp -d)
trap 'WINEPREFIX=$prefix timeout 20 "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
timeout 120 "$wine" wineboot -i >/dev/null 2>&1 || true
timeout 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# The plain Win32 units the test programs exercise (each links what it uses).
units=(src/gui/os/device_change_source_win.cpp src/core/base/file_commit_win.cpp
  src/core/base/command_line_win.cpp)
for t in tests/win32/*.cpp; do
  name=$(basename "$t" .cpp)
  echo "win32 run check: $name"
  "$cxx" -std=c++20 -O1 -Wall -Wextra -Werror -static -Isrc "$t" "${units[@]}" -o "$out/$name.exe"
  timeout 120 "$wine" "$out/$name.exe"
done

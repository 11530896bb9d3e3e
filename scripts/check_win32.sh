#!/usr/bin/env bash
# Compile-checks every *_win.cpp with the MinGW-w64 cross compiler (syntax and types only).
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

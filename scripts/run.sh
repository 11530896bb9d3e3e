#!/usr/bin/env bash
# Installs what is missing, builds, and starts Corvell: the desktop program when there is a
# display, otherwise one console scan. Arguments go to the program, e.g.
#   ./scripts/run.sh --minimized      the desktop program, in the tray only
#   ./scripts/run.sh --json           (no display) the console scan as JSON
# CORVELL_CONSOLE=1 forces the console scan.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
if [ "${CORVELL_CONSOLE:-0}" != 1 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  cmake --build build --target corvell >&2
  exec ./build/corvell "$@"
fi
cmake --build build --target corvell-scan >&2
if [ "${CORVELL_CONSOLE:-0}" != 1 ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the console scan instead of the window." >&2
fi
exec ./build/corvell-scan "$@"

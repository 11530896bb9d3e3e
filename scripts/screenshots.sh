#!/usr/bin/env bash
# Renders every screen from a made-up machine to PNG files under Xvfb, in both themes, so people
# can look at them: ./scripts/screenshots.sh [OUTPUT_FOLDER]   (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/screenshots}
./scripts/deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build --target corvell-screenshots >&2
exec xvfb-run -a -s "-screen 0 1280x900x24" ./build/corvell-screenshots "$out"

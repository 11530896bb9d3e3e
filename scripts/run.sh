#!/usr/bin/env bash
# Installs what is missing, builds, and runs one console scan (corvell-scan) with the given
# arguments, e.g. ./scripts/run.sh --json
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build --target corvell-scan >&2
exec ./build/corvell-scan "$@"

#!/usr/bin/env bash
# Builds the Debian package build/corvell_<version>_amd64.deb: installs what is missing, builds
# the programs in build/ (the test command's build folder, so a tested build is packaged as it
# is) and runs CPack's DEB generator. ./scripts/check_deb.sh checks the result.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)} CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target corvell corvell-scan corvell-smart-helper corvell_package_data
(cd build && cpack -G DEB)

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing when all are present.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config ccache qt6-base-dev qt6-base-dev-tools
  libqt6sql6-sqlite qcoro-qt6-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  mold g++-mingw-w64-x86-64-posix time wine64 xvfb xauth clang libfuzzer-14-dev smartmontools
  lintian desktop-file-utils appstream libxml2-utils pkexec
  wixl msitools tcl patch xdotool
  chromium poppler-utils libsodium-dev osslsigncode openssl
  autoconf automake libtool)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

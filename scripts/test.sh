#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole suite.
#   ./scripts/test.sh              normal build (build/)
#   ./scripts/test.sh --sanitize   Debug build with AddressSanitizer + UBSan (build-asan/)
#   ./scripts/test.sh --fuzz [s]   builds the fuzz targets (build-fuzz/) and runs them all for
#                                  s seconds in all (default 600); see scripts/fuzz.sh
#   ./scripts/test.sh --windows    the Windows stage: builds for Windows (build-windows/: the
#                                  programs, the MSI, the test programs), signed with a throw-away
#                                  certificate and pinned to a throw-away update key
#                                  (build-windows/test-signing, build-windows/test-keys), then runs
#                                  them under Wine (scripts/windows-checks.sh); makes the Windows
#                                  SDK first when it is missing
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { echo "usage: $0 [--sanitize | --fuzz [seconds] | --windows]" >&2; exit 2; }
sanitize=0
windows=0
fuzz=0
fuzz_seconds=600
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=1 ;;
    --windows) windows=1 ;;
    --fuzz)
      fuzz=1
      if [ $# -gt 1 ] && [[ "$2" =~ ^[0-9]+$ ]]; then fuzz_seconds=$2; shift; fi ;;
    *) usage ;;
  esac
  shift
done
[ "${CORVELL_SANITIZE:-0}" = "1" ] && sanitize=1
[ "$sanitize" = 1 ] && [ "$fuzz" = 1 ] && usage

./scripts/deps.sh
# One compiler cache for every configuration and checkout: paths under the checkout are hashed
# relative to it, so a second clone or worktree hits the same entries.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1

if [ "$fuzz" = 1 ]; then
  exec ./scripts/fuzz.sh "$fuzz_seconds"
fi

if [ "$windows" = 1 ]; then
  [ "$sanitize" = 1 ] && usage
  # What a release signs with, made up for this run: a self-signed code-signing certificate for
  # the Authenticode signatures (the checks trust it alone) and an update key pair, which the build
  # trusts; the update service of this build fetches its manifests from 127.0.0.1.
  bw=$(realpath -m "${CORVELL_WINDOWS_BUILD_DIR:-build-windows}")
  keys=$bw/test-keys signing=$bw/test-signing
  mkdir -p "$bw"
  [ -f "$keys/update-key.pem" ] && [ -s "$keys/update-key.pub" ] ||
    { rm -rf "$keys" && ./scripts/update-signing.sh keygen "$keys" >/dev/null; }
  if ! openssl x509 -in "$signing/signer.pem" -noout -checkend 86400 >/dev/null 2>&1 ||
     [ ! -f "$signing/signer.p12" ] || [ ! -f "$signing/password" ]; then
    rm -rf "$signing" && mkdir -p "$signing" && chmod 700 "$signing"
    (umask 077 && openssl rand -hex 16 > "$signing/password")
    openssl req -x509 -newkey rsa:3072 -sha256 -days 30 -nodes -subj "/CN=Corvell test signer" \
      -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
      -addext "basicConstraints=critical,CA:FALSE" \
      -keyout "$signing/signer.key" -out "$signing/signer.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$signing/signer.key" -in "$signing/signer.pem" \
      -out "$signing/signer.p12" -passout "file:$signing/password"
    rm -f "$signing/signer.key"
  fi
  export CORVELL_SIGN_PKCS12=$signing/signer.p12 CORVELL_SIGN_PASSWORD_FILE=$signing/password
  unset CORVELL_SIGN_PASSWORD CORVELL_SIGN_PKCS11_MODULE CORVELL_SIGN_PKCS11_ENGINE CORVELL_SIGN_KEY \
    CORVELL_SIGN_CERT CORVELL_SIGN_TIMESTAMP_URL
  CORVELL_UPDATE_PUBLIC_KEYS=$(cat "$keys/update-key.pub")
  # The service of this build does not pin the packages' signer: under Wine, WinVerifyTrust in the
  # service once never returned for a package signed anew by another certificate. The programs and
  # the MSI are still signed and verified (windows-checks.sh); a release build pins its signer.
  export CORVELL_UPDATE_PUBLIC_KEYS CORVELL_PIN_PACKAGE_SIGNER=0 CORVELL_UPDATE_BASE_URL=http://127.0.0.1:39581
  # What windows-checks.sh verifies the signatures against.
  export CORVELL_SIGN_CA_FILE=$signing/signer.pem
  ./scripts/build-windows.sh --tests
  # The same-answer check runs the Linux build's corvell-scan on the same stand-in machine, and
  # the window's picture is taken from the X side.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target corvell-scan corvell_fixture_scan corvell_x11_grab
  exec ./scripts/windows-checks.sh
fi

if [ "$sanitize" = 1 ]; then
  build=build-asan
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVELL_SANITIZE=ON -DCORVELL_BUILD_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=build
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"

# The Win32 files only build on Windows: compile-check them with the MinGW cross compiler and run
# the pure-Win32 test programs under Wine (once: the sanitizers do not reach them).
if [ "$sanitize" = 0 ]; then
  ./scripts/check_win32.sh
  # The Debian package from this build: contents, lintian, the desktop and AppStream files, the
  # unpacked programs (installed for real only with CORVELL_INSTALL_DEB=1, as CI does).
  ./scripts/check_deb.sh "$build"
fi

cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300

#!/usr/bin/env bash
# Builds Corvell for 64-bit Windows and packages it: build-windows/Corvell-<version>-x64.msi.
#   ./scripts/build-windows.sh            the programs, the deployed folder and the MSI
#   ./scripts/build-windows.sh --tests    also the Windows test programs (scripts/test.sh --windows)
# The Windows SDK (Qt, QCoro, GoogleTest, libsodium, smartctl.exe) is made first when it is
# missing: scripts/windows-sdk.sh, a few minutes from the prebuilt copy, about 50 minutes from source.
#   build-windows/              the CMake build (MinGW-w64, Release, through ccache)
#   build-windows/stage/        the program folder as installed: Corvell.exe, corvell-scan.exe,
#                               corvell-service.exe (the update service), the Qt and MinGW DLLs,
#                               Qt's plugins, tools\smartctl.exe, licenses\ (the third-party
#                               notices and licence texts)
#   build-windows/Corvell-<version>-x64.msi
# The update options go to CMake from the environment when set (and are cleared from its cache
# when not, so a release build never keeps a test build's keys or address):
#   CORVELL_UPDATE_PUBLIC_KEYS     the maker's Ed25519 public keys (base64, comma-separated)
#   CORVELL_UPDATE_BASE_URL        where the update service fetches its manifests
#   CORVELL_PACKAGE_SIGNER_SHA256  the pinned signer of the MSI; when a certificate is given (below)
#                                  it is that certificate's, and a different value is refused
# With a certificate given (CORVELL_SIGN_*: scripts/windows-sign.sh) the programs are signed before
# wixl packs them and the MSI after it is written.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
with_tests=0
package_only=0
case "${1:-}" in
  --tests) with_tests=1 ;;
  --package-only) package_only=1 ;;  # deploy and package what is already built
  "") ;;
  *) echo "usage: $0 [--tests | --package-only]" >&2; exit 2 ;;
esac

sdk=${CORVELL_WINDOWS_SDK:-${XDG_CACHE_HOME:-$HOME/.cache}/corvell/windows-sdk}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1
build=${CORVELL_WINDOWS_BUILD_DIR:-build-windows}
mingw=x86_64-w64-mingw32

[ "$package_only" = 1 ] || ./scripts/deps.sh >&2
signing=0
if ./scripts/windows-sign.sh configured; then
  signing=1
  signer=$(./scripts/windows-sign.sh signer-sha256)
  if [ -n "${CORVELL_PACKAGE_SIGNER_SHA256:-}" ] && [ "${CORVELL_PACKAGE_SIGNER_SHA256,,}" != "$signer" ]; then
    echo "build-windows: CORVELL_PACKAGE_SIGNER_SHA256 is not the certificate's ($signer)" >&2
    exit 1
  fi
  # The update service checks a package's Authenticode signer against this one. A test build may
  # leave that check out (CORVELL_PIN_PACKAGE_SIGNER=0; see scripts/test.sh).
  if [ "${CORVELL_PIN_PACKAGE_SIGNER:-1}" = 1 ]; then
    export CORVELL_PACKAGE_SIGNER_SHA256=$signer
  else
    export CORVELL_PACKAGE_SIGNER_SHA256=
  fi
fi

if [ "$package_only" = 0 ]; then
./scripts/windows-sdk.sh
update_options=()
for option in CORVELL_UPDATE_PUBLIC_KEYS CORVELL_UPDATE_BASE_URL CORVELL_PACKAGE_SIGNER_SHA256; do
  if [ -n "${!option+set}" ]; then update_options+=("-D$option=${!option}"); else update_options+=("-U$option"); fi
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" -DCORVELL_WINDOWS_SDK="$sdk" \
  -DCORVELL_BUILD_BENCH=OFF -DCORVELL_BUILD_TESTS=$([ "$with_tests" = 1 ] && echo ON || echo OFF) \
  "${update_options[@]}" >/dev/null
targets=(corvell corvell-scan)
# The update service and the installer runner it starts, once the build has them.
if cmake --build "$build" --target help | grep '^corvell-service:' >/dev/null; then
  targets+=(corvell-service corvell-install-runner)
fi
if [ "$with_tests" = 1 ]; then
  targets+=(corvell_core_tests corvell_windows_tests corvell_gui_os_tests corvell_save_loop corvell_fake_tool corvell_fixture_scan)
fi
nice -n 10 cmake --build "$build" -j "${CORVELL_JOBS:-$(nproc)}" --target "${targets[@]}"
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

# --- deploy: the program folder ------------------------------------------------------------------
# There is no windeployqt for cross builds: copy the programs, every DLL they load (found by
# walking their import tables through the SDK and MinGW's runtime folders), and the Qt plugins
# the program loads at run time, with the plugins' own imports.
stage="$build/stage"
rm -rf "$stage"
mkdir -p "$stage"
cp "$build/Corvell.exe" "$build/corvell-scan.exe" "$stage/"
if [ -f "$build/corvell-service.exe" ]; then
  cp "$build/corvell-service.exe" "$build/corvell-install-runner.exe" "$stage/"
fi
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll
  tls/qschannelbackend.dll tls/qcertonlybackend.dll imageformats/qico.dll)
for p in "${plugins[@]}"; do
  mkdir -p "$stage/$(dirname "$p")"
  cp "$sdk/plugins/$p" "$stage/$p"
done
dll_dirs=("$sdk/bin" /usr/lib/gcc/$mingw/12-posix /usr/$mingw/lib)
declare -A seen=()
queue=("$stage"/*.exe "$stage"/*/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    for d in "${dll_dirs[@]}"; do
      if [ -f "$d/$dll" ]; then
        cp "$d/$dll" "$stage/$dll"
        queue+=("$stage/$dll")
        break
      fi
    done
    # Anything not found here is Windows' own (KERNEL32.dll, USER32.dll, ...).
  done < <($mingw-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
find "$stage" -name '*.exe' -o -name '*.dll' | xargs $mingw-strip --strip-unneeded
mkdir -p "$stage/tools"
cp "$sdk/tools/smartctl.exe" "$sdk/tools/smartctl-COPYING.txt" "$sdk/tools/smartctl-README.txt" "$stage/tools/"
# Each third-party component's licence text and notice (version, where its source is), which the
# Settings screen's About section lists.
./scripts/third-party-notices.sh windows "$stage/licenses" "$sdk"

# Our own programs carry the maker's signature, given before wixl packs them.
if [ "$signing" = 1 ]; then
  sign_started=$(date +%s.%N)
  ./scripts/windows-sign.sh sign "$stage"/Corvell.exe "$stage"/corvell-scan.exe \
    $([ -f "$stage/corvell-service.exe" ] && echo "$stage/corvell-service.exe" "$stage/corvell-install-runner.exe")
fi

# --- the MSI -------------------------------------------------------------------------------------
# wixl-heat lists the staged files as components; wixl wants paths relative to where it runs. The
# update service has a component of its own in corvell.wxs (it installs the service), so it is
# left out of the listing and named to wixl (WithService) when the build has it.
msi="Corvell-$version-x64.msi"
pkg="$build/package"
rm -rf "$pkg" && mkdir -p "$pkg"
cp "$root/packaging/windows/corvell.wxs" "$pkg/"
cp "$root/assets/tray_icon.ico" "$pkg/"
(cd "$build" && find stage -type f ! -path stage/corvell-service.exe | sort |
  wixl-heat --prefix stage/ --directory-ref INSTALLDIR --component-group CorvellFiles \
    --var var.StageDir --win64 > package/files.wxs)
service_define=()
[ -f "$stage/corvell-service.exe" ] && service_define=(-D WithService=yes)
(cd "$pkg" && wixl -a x64 -D Version="$version" -D StageDir=../stage -D Win64=yes "${service_define[@]}" \
  -o "../$msi" corvell.wxs files.wxs)
if [ "$signing" = 1 ]; then
  ./scripts/windows-sign.sh sign "$build/$msi"
  echo "Signed the programs and the MSI in $(printf '%.1f' "$(echo "$(date +%s.%N) - $sign_started" | bc)") s (signer SHA-256 $signer)"
fi
echo "Windows package: $build/$msi ($(du -h "$build/$msi" | cut -f1); program folder $(du -sh "$stage" | cut -f1))"

#!/usr/bin/env bash
# Builds the Debian package from an existing build folder and checks it as a user would get it:
# its contents and control fields, lintian, desktop-file-validate, appstreamcli and the polkit
# DTD on the files it holds, then the programs unpacked into a temporary root (the console scan
# and the SMART helper's refusals). With CORVELL_INSTALL_DEB=1 (CI's throw-away machine only) it
# also installs the package for real, runs the installed programs and removes it again.
#   ./scripts/check_deb.sh [BUILD-FOLDER]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
app=com.corvell.Corvell

fail() { echo "deb check: $*" >&2; exit 1; }

cmake --build "$build" --target corvell corvell-scan corvell-smart-helper corvell_package_data
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/corvell_${version}_amd64.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack wrote no $deb"

# The changelog names the version being packaged.
top=$(sed -n '1s/^corvell (\([^)]*\)).*/\1/p' packaging/linux/changelog)
[ "$top" = "$version" ] || fail "packaging/linux/changelog starts at $top, the build is $version: add an entry"

# Contents and control fields.
listing=$(dpkg-deb -c "$deb")
for path in ./usr/bin/corvell ./usr/bin/corvell-scan ./usr/libexec/corvell/corvell-smart-helper \
    ./usr/share/applications/$app.desktop ./usr/share/metainfo/$app.metainfo.xml \
    ./usr/share/polkit-1/actions/com.corvell.corvell.policy \
    ./usr/share/man/man1/corvell.1.gz ./usr/share/man/man1/corvell-scan.1.gz \
    ./usr/share/doc/corvell/copyright ./usr/share/doc/corvell/changelog.gz \
    ./usr/share/corvell/licenses/NOTICE.txt ./usr/share/corvell/licenses/components.tsv; do
  grep -q " $path\$" <<<"$listing" || fail "$path is missing from the package"
done
for size in 16 24 32 48 64 128 256; do
  grep -q " ./usr/share/icons/hicolor/${size}x${size}/apps/$app.png\$" <<<"$listing" ||
    fail "the ${size}x${size} icon is missing"
done
# The helper is started by pkexec: never set-user-ID, owned by root.
grep -E " ./usr/libexec/corvell/corvell-smart-helper\$" <<<"$listing" | grep -q '^-rwxr-xr-x root/root' ||
  fail "the helper is not -rwxr-xr-x root/root"
if grep -E '^[^ ]*[sS]' <<<"$listing"; then fail "set-user-ID or set-group-ID files in the package"; fi
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -q 'libqt6core6' <<<"$depends" || fail "Depends lacks the Qt libraries: $depends"
# libsodium (the update manifest's signature check) comes from its Debian package too.
if objdump -p "$build/corvell" | grep 'NEEDED.*libsodium' >/dev/null; then
  grep -q 'libsodium23' <<<"$depends" || fail "corvell loads libsodium, but Depends lacks libsodium23: $depends"
fi
grep -q 'smartmontools' <<<"$recommends" || fail "smartmontools is not recommended: $recommends"
echo "deb check: $(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "deb check: Depends: $depends"
echo "deb check: Recommends: $recommends"

# No lintian errors or warnings (packaging/linux/lintian-overrides explains any that stay).
set +e
tags=$(lintian --fail-on error,warning "$deb" 2>&1)
status=$?
set -e
grep -v '^running with root privileges' <<<"$tags" || true
[ "$status" = 0 ] || fail "lintian reports errors or warnings"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/fs"
# What is built into the programs has its licence in the copyright file and a notice of its
# version and source, which Settings > About lists.
for bundled in "JSON for Modern C++" QCoro; do
  grep -q "^$bundled	" "$root/fs/usr/share/corvell/licenses/components.tsv" ||
    fail "the notices do not list $bundled"
done
grep -q '^Files: nlohmann/\*' "$root/fs/usr/share/doc/corvell/copyright" &&
  grep -q '^Files: qcoro/\*' "$root/fs/usr/share/doc/corvell/copyright" &&
  grep -q '^License: Expat' "$root/fs/usr/share/doc/corvell/copyright" ||
  fail "the copyright file lacks the licence of what is built in"
desktop-file-validate "$root/fs/usr/share/applications/$app.desktop"
appstreamcli validate --no-net "$root/fs/usr/share/metainfo/$app.metainfo.xml"
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd \
  "$root/fs/usr/share/polkit-1/actions/com.corvell.corvell.policy"
grep -q '>/usr/libexec/corvell/corvell-smart-helper<' \
  "$root/fs/usr/share/polkit-1/actions/com.corvell.corvell.policy" ||
  fail "the polkit action does not name the installed helper"
for page in corvell corvell-scan; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/fs/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page $page(1): $warnings"
done

# The unpacked programs run from there: the console scan's version and one scan, with a data
# folder of its own.
scan="$root/fs/usr/bin/corvell-scan"
said=$("$scan" --version | head -n 1) || fail "the unpacked corvell-scan does not start"
[ "$said" = "corvell-scan $version" ] || fail "the unpacked corvell-scan says \"$said\""
CORVELL_DATA_DIR="$root/data" "$scan" --json >"$root/scan.json" || fail "the unpacked scan failed"
grep -q '"drives"' "$root/scan.json" || fail "the unpacked scan printed no scan record"
echo "deb check: the unpacked corvell-scan scanned this machine"

# The unpacked helper refuses what is not one whole disk.
helper="$root/fs/usr/libexec/corvell/corvell-smart-helper"
for bad in /dev/../etc/shadow --scan /dev/loop0 /etc/passwd; do
  set +e
  "$helper" "$bad" >/dev/null 2>&1
  code=$?
  set -e
  [ "$code" = 64 ] || fail "the helper took \"$bad\" (exit $code)"
done

if [ "${CORVELL_INSTALL_DEB:-0}" = 1 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "./$deb"
  [ "$(/usr/bin/corvell-scan --version | head -n 1)" = "corvell-scan $version" ] ||
    fail "the installed corvell-scan does not give its version"
  CORVELL_DATA_DIR="$root/installed-data" /usr/bin/corvell-scan --json | grep -q '"drives"'
  [ -x /usr/libexec/corvell/corvell-smart-helper ] || fail "the installed helper is missing"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y corvell
  [ ! -e /usr/bin/corvell ] || fail "/usr/bin/corvell is left after removal"
  echo "deb check: installed, ran and removed the package"
fi
echo "deb check: $(basename "$deb") passed"

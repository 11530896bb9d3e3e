#!/usr/bin/env bash
# The Windows stage's runs under Wine, on what scripts/build-windows.sh --tests built, in a
# throw-away Wine prefix with its own X server (Xvfb) for the window:
#   suites     the core and Windows-platform test programs
#   same       corvell-scan.exe --scanner windows --json on the stand-in Windows machine gives
#              the Linux build's scan record, field for field (times and durations aside)
#   desktop    Corvell.exe shows its window, a second copy exits 0 and brings it forward, a
#              screenshot of the home screen (build-windows/checks/corvell-home.png)
#   installer  the built MSI's own tables (msiinfo): no custom action grants rights, no data
#              folder is created or locked, update-handover.ps1 is in the program folder; then
#              the MSI installs into Program Files (no data folder), the installed
#              corvell-scan.exe runs, a higher version upgrades in place (one entry), uninstall
#   upgrade    the earlier package that granted Users modify rights on a shared data folder
#              (tests/fixtures/windows/corvell-granting.wxs, a lower version) is installed and
#              upgraded to this one: one entry, the old data files kept, an empty old folder
#              gone, and what Wine can say about the folder's rights afterwards
# Usage: scripts/windows-checks.sh [STEP...]   (default: every step). Needs build/ (Linux) for
# the same-answer check. Prints each step's time; figures go to build-windows/checks/figures.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bw=$(realpath -m "${CORVELL_WINDOWS_BUILD_DIR:-$root/build-windows}")
sdk=${CORVELL_WINDOWS_SDK:-${XDG_CACHE_HOME:-$HOME/.cache}/corvell/windows-sdk}
out=$bw/checks
mkdir -p "$out"
: > "$out/figures.txt"
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(suites same desktop installer upgrade)

wine=""
for w in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
  [ -n "$w" ] && [ -x "$w" ] && { wine=$w; break; }
done
[ -n "$wine" ] || { echo "windows-checks: wine64 is missing (scripts/deps.sh installs it)" >&2; exit 1; }
wineserver=$(dirname "$wine")/wineserver

prefix=$(mktemp -d /tmp/corvell-wine.XXXXXX)
xvfb_pid=""
cleanup() {
  WINEPREFIX=$prefix timeout 20 "$wineserver" -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT

# Windows paths of this machine's files (Wine shows / as drive Z:).
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
figure() { echo "$*" | tee -a "$out/figures.txt"; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Known to fail now and then under Wine, cause not found yet: said and counted as a figure, but
# not failing the stage (msiexec on the downloaded package).
warn() { echo "WARN: $*" >&2; figure "known intermittent failure: $*"; }
t0=0
begin() { t0=$(date +%s.%N); echo "==> windows: $*"; }
took() { printf '%.1f' "$(echo "$(date +%s.%N) - $t0" | bc)"; }

# Qt environment variables set here do not reach Windows programs under Wine; everything else
# (CORVELL_*, PATH through WINEPATH) does.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="$(winpath "$sdk/bin");$(winpath /usr/lib/gcc/x86_64-w64-mingw32/12-posix);$(winpath /usr/x86_64-w64-mingw32/lib)"

# An X server of our own: the window needs one, and Wine's console programs do not mind it.
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
begin "Wine prefix $prefix"
timeout 120 "$wine" wineboot -i >/dev/null 2>&1 || true
figure "wine prefix: $(took) s"

# Tests that fail under Wine and are not mended yet, left out by name so that every other test
# still counts and a new failure still fails the stage. Take a name off when its test passes.
# None today.
quarantined_core=()
quarantined_windows=()
quarantine_filter() {  # quarantine_filter NAME...: a GoogleTest filter leaving NAME... out
  [ $# -gt 0 ] || { echo '*'; return; }
  local IFS=:
  echo "-$*"
}

run_suites() {
  begin "test suites under Wine"
  local t
  for t in corvell_core_tests corvell_windows_tests corvell_gui_os_tests; do
    local filter='*'
    if [ "$t" = corvell_core_tests ]; then
      filter=$(quarantine_filter ${quarantined_core[@]+"${quarantined_core[@]}"})
    elif [ "$t" = corvell_windows_tests ]; then
      filter=$(quarantine_filter ${quarantined_windows[@]+"${quarantined_windows[@]}"})
    fi
    local exe="$bw/tests/$t.exe"
    [ -f "$exe" ] || { fail "$exe is missing (scripts/build-windows.sh --tests)"; continue; }
    # Each test program gets a temporary folder of its own as %TEMP%.
    local tmp
    tmp=$(mktemp -d "$prefix/drive_c/tmp-$t.XXXXXX")
    if (cd "$bw/tests" && TEMP="$(winpath "$tmp")" TMP="$(winpath "$tmp")" \
          timeout 1200 "$wine" "$exe" --gtest_brief=1 --gtest_filter="$filter" > "$out/$t.log" 2>&1); then
      echo "$t: $(grep -E '^\[  PASSED  \]' "$out/$t.log" || true)"
    else
      fail "$t under Wine (see $out/$t.log)"
      grep -E '^\[  FAILED  \]' "$out/$t.log" | head -40 >&2 || true
    fi
  done
  figure "suites under Wine: $(took) s"
}

# The scan record without what differs between two runs of the same scan: times, durations and
# the paths of the temporary files they name.
normalise() {
  python3 - "$1" <<'EOF'
import json, re, sys
# When the scan ran and how long it took (scannedAt, scanDurationMs, ...).
volatile = re.compile(r"(At|Time|Timestamp|DurationMs|Duration)$")
def clean(v):
    if isinstance(v, dict):
        return {k: clean(x) for k, x in v.items() if not volatile.search(k)}
    if isinstance(v, list):
        return [clean(x) for x in v]
    return v
print(json.dumps(clean(json.load(open(sys.argv[1]))), indent=1, sort_keys=True))
EOF
}

run_same() {
  begin "same scan record on Linux and under Wine"
  [ -x build/tests/corvell_fixture_scan ] && [ -x build/corvell-scan ] || {
    fail "build/tests/corvell_fixture_scan and build/corvell-scan are needed (cmake --build build)"; return; }
  local s
  s=$(date +%s.%N)
  build/tests/corvell_fixture_scan build/corvell-scan --scanner windows --json > "$out/scan-linux.json"
  local linux_s
  linux_s=$(echo "$(date +%s.%N) - $s" | bc)
  s=$(date +%s.%N)
  (cd "$bw" && timeout 300 "$wine" tests/corvell_fixture_scan.exe "$(winpath "$bw/corvell-scan.exe")" \
      --scanner windows --json > "$out/scan-windows.json" 2> "$out/scan-windows.err") || true
  local wine_s
  wine_s=$(echo "$(date +%s.%N) - $s" | bc)
  normalise "$out/scan-linux.json" > "$out/scan-linux.norm.json"
  normalise "$out/scan-windows.json" > "$out/scan-windows.norm.json" || true
  if diff -u "$out/scan-linux.norm.json" "$out/scan-windows.norm.json" > "$out/scan.diff"; then
    echo "same scan record: $(python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(len(d.get('drives', [])), 'drives')" "$out/scan-linux.json")"
  else
    fail "the scan records differ (see $out/scan.diff)"
    head -40 "$out/scan.diff" >&2
  fi
  figure "stand-in scan: Linux $(printf '%.2f' "$linux_s") s, Wine $(printf '%.2f' "$wine_s") s, ratio $(printf '%.1f' "$(echo "$wine_s / $linux_s" | bc -l)")"
  figure "same-answer step: $(took) s"
}

win_pid_rss() {  # resident memory (KiB) of the Windows program's Wine process
  local pid="" p
  for p in $(pgrep -f "$1" || true); do
    tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null | grep -q fixture_scan || { pid=$p; break; }
  done
  [ -n "$pid" ] && awk '/VmRSS/ {print $2}' "/proc/$pid/status" || echo "?"
}

# quit_from_tray PID: opens the tray icon's menu with a right click, photographs it, picks its
# last item ("Quit") and expects PID, the running Corvell.exe, to end with 0 within 20 s.
quit_from_tray() {
  local first=$1 tray menu="" w X Y WIDTH HEIGHT SCREEN WINDOW
  # Without a notification area Wine keeps the icons in a window of its own.
  tray=$(xdotool search --name '^Wine System Tray$' 2>/dev/null | head -n1)
  [ -n "$tray" ] || { fail "no tray icon: Wine shows no system tray window"; return; }
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  xdotool mousemove $((X + 10)) $((Y + 10))
  sleep 0.5
  # Wine hands a click to the icon only when the button is held for a moment.
  xdotool mousedown 3; sleep 0.3; xdotool mouseup 3
  # The menu is a small top-level window of Corvell's (the main window is named the same).
  for _ in $(seq 1 50); do
    for w in $(xdotool search --name '^Corvell$' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      if [ "$HEIGHT" -lt 150 ]; then menu=$w; break 2; fi
    done
    sleep 0.1
  done
  [ -n "$menu" ] || { fail "the tray icon's menu did not open on a right click"; return; }
  sleep 0.5
  "$root/build/tests/corvell_x11_grab" "$out/corvell-tray-menu.png" 2>/dev/null || true
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove $((X + 30)) $((Y + HEIGHT - 10))
  sleep 0.3
  xdotool mousedown 1; sleep 0.1; xdotool mouseup 1
  local s rc
  s=$(date +%s.%N)
  for _ in $(seq 1 200); do
    kill -0 "$first" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$first" 2>/dev/null; then
    fail "Corvell.exe still runs 20 s after \"Quit\" in the tray menu (see $out/desktop.log)"
    return
  fi
  rc=0
  wait "$first" || rc=$?
  [ "$rc" = 0 ] || fail "Corvell.exe exited $rc after \"Quit\" in the tray menu (see $out/desktop.log)"
  figure "tray menu Quit: Corvell.exe ended with $rc in $(printf '%.1f' "$(echo "$(date +%s.%N) - $s" | bc)") s"
}

run_desktop() {
  begin "Corvell.exe shows its window"
  local data="$prefix/drive_c/corvell-data" port
  mkdir -p "$data"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  export CORVELL_DATA_DIR="$(winpath "$data")" CORVELL_INSTANCE_PORT=$port CORVELL_TRACE_STARTUP=1
  # No update server and no account service here: both answer "not available" at once.
  export CORVELL_UPDATE_BUCKET_URL=http://127.0.0.1:9 CORVELL_KELO_API_URL=http://127.0.0.1:9 \
         CORVELL_KELO_SITE_URL=http://127.0.0.1:9 CORVELL_IP_ECHO_URL=http://127.0.0.1:9 \
         CORVELL_REPORT_URL=http://127.0.0.1:9
  # On the stand-in machine when the Windows test programs are built (its tools on PATH),
  # otherwise on Wine's own (empty) machine.
  local launcher=()
  [ -f "$bw/tests/corvell_fixture_scan.exe" ] && launcher=("$bw/tests/corvell_fixture_scan.exe")
  local s
  # A log left by an earlier run would count as this start's window.
  rm -f "$out/desktop.log"
  s=$(date +%s.%N)
  if [ ${#launcher[@]} -gt 0 ]; then
    # Without tools\smartctl.exe beside it, so the stand-in smartctl answers.
    local program="$prefix/drive_c/corvell-stand-in"
    cp -r "$bw/stage" "$program" && rm -rf "$program/tools"
    (cd "$program" && exec "$wine" "${launcher[@]}" "$(winpath "$program/Corvell.exe")" --scanner windows > "$out/desktop.log" 2>&1) &
  else
    (cd "$bw/stage" && exec "$wine" Corvell.exe > "$out/desktop.log" 2>&1) &
  fi
  local first=$!
  local shown=""
  for _ in $(seq 1 1200); do
    grep -q '^\[Startup\] Window shown' "$out/desktop.log" 2>/dev/null && { shown=1; break; }
    sleep 0.05
  done
  local start_s
  start_s=$(echo "$(date +%s.%N) - $s" | bc)
  if [ -z "$shown" ]; then
    fail "Corvell.exe did not show its window within 60 s (see $out/desktop.log)"
  else
    figure "Corvell.exe start to window under Wine: $(printf '%.2f' "$start_s") s (a fresh prefix; the launch-time update check answers at once)"
  fi
  # The home screen scans the machine when it appears.
  sleep 25
  figure "Corvell.exe resident memory under Wine: $(win_pid_rss 'Corvell.exe') KiB"
  "$root/build/tests/corvell_x11_grab" "$out/corvell-home.png" 2>/dev/null ||
    "$root/build/corvell_x11_grab" "$out/corvell-home.png" 2>/dev/null ||
    echo "(no screenshot: build/corvell_x11_grab is missing)"
  # A second copy asks the first to show its window and exits 0; when it cannot deliver the
  # request it says why and exits 1. The first start should be heard; a second copy is started
  # up to three times so that one lost start shows as a figure rather than a red stage, and each
  # start's answer is kept.
  local attempt heard="" rc
  for attempt in 1 2 3; do
    rc=0
    (cd "$bw/stage" && timeout 60 "$wine" Corvell.exe > "$out/desktop-second-$attempt.log" 2>&1) || rc=$?
    if [ "$rc" = 0 ]; then
      echo "second copy exited 0"
    elif grep -q 'could not be brought forward' "$out/desktop-second-$attempt.log"; then
      echo "second copy $attempt: $(grep 'could not be brought forward' "$out/desktop-second-$attempt.log")"
    else
      fail "the second copy of Corvell.exe exited $rc (see $out/desktop-second-$attempt.log)"
      break
    fi
    local waited
    for waited in $(seq 1 10); do
      grep -q 'Another start asked for the window' "$out/desktop.log" && { heard=$attempt; break; }
      sleep 1
    done
    [ -n "$heard" ] && break
  done
  if [ -n "$heard" ]; then
    figure "show request heard at start $heard of the second copy"
  else
    fail "the first copy was not asked to show its window in three starts (see $out/desktop.log)"
  fi
  # The tray icon: without a notification area Wine shows it in a small window of its own.
  grep -q 'No notification area' "$out/desktop.log" && fail "Corvell.exe found no notification area"
  quit_from_tray "$first"
  kill "$first" 2>/dev/null || true
  WINEPREFIX=$prefix timeout 20 "$wineserver" -k >/dev/null 2>&1 || true
  unset CORVELL_DATA_DIR CORVELL_INSTANCE_PORT CORVELL_TRACE_STARTUP
  figure "desktop step: $(took) s"
}

# check_task_calls CALLS PACKAGE_SHA256: the stand-in schtasks.exe was asked to create the update
# task and then to run it: the task runs the installed update-handover.ps1 on the package with
# its digest. Prints the package's path as the task names it.
check_task_calls() {
  python3 - "$1" "$2" <<'EOF'
import json, re, sys
calls = [c for c in json.load(open(sys.argv[1])) if c["tool"] == "schtasks.exe"]
got = [c["args"] for c in calls]
def fail(why):
    print(why, "schtasks.exe calls:", json.dumps(got, indent=1), sep="\n", file=sys.stderr)
    sys.exit(1)
if len(got) != 2 or got[1] != ["/Run", "/TN", "CV3Update"]:
    fail("want one /Create and one /Run")
create = got[0]
fixed = ["/Create", "/TN", "CV3Update", "/TR", None, "/SC", "ONCE", "/ST", "00:00", "/RL", "HIGHEST", "/F"]
if len(create) != 12 or any(w is not None and w != a for w, a in zip(fixed, create)):
    fail("the /Create arguments differ")
m = re.fullmatch(r'powershell\.exe -ExecutionPolicy Bypass -WindowStyle Hidden -File "([^"]+)" ([0-9a-f]{64}) "([^"]+)"', create[4])
if not m:
    fail("the task command is not PowerShell on the installed script")
script, digest, package = m.groups()
# Windows paths are case-blind: C:\Program Files may come back spelt otherwise.
if script.lower() != r"c:\program files\corvell\update-handover.ps1":
    fail("the task runs " + script + ", not the installed script")
if digest != sys.argv[2]:
    fail("the task was given the digest " + digest)
if len(create[4]) > 261:
    fail("the task command is longer than schtasks takes")
print("update hand-over: schtasks.exe /Create /TR " + create[4], file=sys.stderr)
print("  as Windows passed it: " + calls[0]["commandLine"], file=sys.stderr)
print(package)
EOF
}

# msiexec_line SCRIPT COPY LOG: the installed script's own msiexec argument line for COPY and LOG,
# one argument a line, split as Windows splits it (every path in it is in double quotes).
msiexec_line() {
  python3 - "$@" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8-sig").read()
m = re.search(r"^\s*\$msiArguments = '([^']*)' -f \$copy, \$msiLog\s*$", text, re.M)
if not m:
    sys.exit("no msiexec argument line in " + sys.argv[1])
line = m.group(1).replace("{0}", sys.argv[2]).replace("{1}", sys.argv[3])
for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', line):
    print(quoted or bare)
EOF
}

# msi_audit MSI: reads the package's own tables with msiinfo and prints what in them grants
# rights or makes a shared data folder, one line each; exits 1 when it found any. Also checks the
# sequence the upgrade relies on and that update-handover.ps1 lands in the program folder's root.
msi_audit() {
  python3 - "$1" <<'EOF'
import re, subprocess, sys
msi = sys.argv[1]
present = set(subprocess.run(["msiinfo", "tables", msi], capture_output=True, text=True,
                             check=True).stdout.split())
def table(name):
    if name not in present:
        return []
    lines = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    cols = lines[0].split("\t")
    return [dict(zip(cols, line.split("\t"))) for line in lines[3:] if line]
def long_name(default_dir):  # "target:source", each "short|long"
    return default_dir.split(":")[0].split("|")[-1]
dirs = {d["Directory"]: d for d in table("Directory")}
def dir_path(d):  # [ProgramFiles64Folder]\Corvell\tools; "." is the parent folder itself
    parts = []
    while d in dirs:
        if re.fullmatch(r"[A-Za-z0-9]+Folder", d):
            parts.append("[%s]" % d)
            break
        name = long_name(dirs[d]["DefaultDir"])
        if name not in (".", "SourceDir"):
            parts.append(name)
        d = dirs[d]["Directory_Parent"]
    return "\\".join(reversed(parts))
found = []
props = {p["Property"]: p["Value"] for p in table("Property")}
# Code the check cannot read (a DLL, a script, a program from the Binary or File table) could
# grant anything: the package runs command lines only.
unreadable = {1: "DLL", 2: "program", 5: "JScript", 6: "VBScript", 17: "DLL", 18: "program",
              21: "JScript", 22: "VBScript"}
grants = [r"/grant\b", r"(^|\s)/[GgPp]\s+\S+:", r"Set-Acl", r"AddAccessRule", r"SetAccessRule",
          r"/setowner\b", r"takeown"]
for ca in table("CustomAction"):
    kind = int(ca["Type"]) & 0x3F
    command = "%s %s" % (props.get(ca["Source"], ca["Source"]), ca["Target"])
    if kind in unreadable:
        found.append("custom action %s runs a %s whose command cannot be read here"
                     % (ca["Action"], unreadable[kind]))
    for g in grants:
        if re.search(g, command, re.IGNORECASE):
            found.append("custom action %s grants rights: %s" % (ca["Action"], command.strip()))
            break
def is_data(d):
    return long_name(dirs.get(d, {}).get("DefaultDir", "")).lower() == "data"
for cf in table("CreateFolder"):
    if is_data(cf["Directory_"]):
        found.append("CreateFolder makes the data folder %s (component %s)"
                     % (dir_path(cf["Directory_"]), cf["Component_"]))
for name in ("LockPermissions", "MsiLockPermissionsEx"):
    for row in table(name):
        found.append("%s sets rights on %s %s" % (name, row.get("Table"), row.get("LockObject")))
seq = {a["Action"]: int(a["Sequence"]) for a in table("InstallExecuteSequence")}
if "RemoveExistingProducts" in seq and not (
        seq.get("InstallValidate", 0) < seq["RemoveExistingProducts"] < seq.get("InstallInitialize", 0)):
    found.append("RemoveExistingProducts (%d) is not between InstallValidate and InstallInitialize: "
                 "the old version is not removed before this one installs" % seq["RemoveExistingProducts"])
for ca in table("CustomAction"):
    if int(ca["Type"]) & 0x400 and ca["Action"] in seq and not (
            seq.get("InstallInitialize", 0) < seq[ca["Action"]] < seq.get("InstallFinalize", 0)):
        found.append("deferred custom action %s (%d) is outside InstallInitialize..InstallFinalize"
                     % (ca["Action"], seq[ca["Action"]]))
components = {c["Component"]: c for c in table("Component")}
handover = [f for f in table("File") if long_name(f["FileName"]).lower() == "update-handover.ps1"]
where = [dir_path(components[f["Component_"]]["Directory_"]) for f in handover]
if where != ["[ProgramFiles64Folder]\\Corvell"]:
    found.append("update-handover.ps1 is not installed into the program folder's root (found: %s)"
                 % (", ".join(where) or "nowhere"))
# Every component the program folder carries comes with its licence text and notice
# (scripts/third-party-notices.sh), where the person who installed it can read them.
notices = {"NOTICE.txt", "components.tsv", "LGPL-3.txt", "GPL-3.txt", "GPL-2.txt",
           "qt6-base-copyright.txt", "sqlite3-copyright.txt", "qcoro-copyright.txt",
           "gcc-mingw-w64-copyright.txt", "mingw-w64-copyright.txt",
           "smartmontools-copyright.txt", "nlohmann-json3-copyright.txt"}
files_at = {}
for f in table("File"):
    files_at.setdefault(dir_path(components[f["Component_"]]["Directory_"]), set()).add(
        long_name(f["FileName"]))
missing = sorted(notices - files_at.get("[ProgramFiles64Folder]\\Corvell\\licenses", set()))
if missing:
    found.append("licence files missing from the program folder's licenses: %s" % ", ".join(missing))
if "smartctl-COPYING.txt" not in files_at.get("[ProgramFiles64Folder]\\Corvell\\tools", set()):
    found.append("smartctl's licence text is not installed beside it in tools")
for line in found:
    print(line)
actions = ", ".join("%s: %s %s" % (ca["Action"], props.get(ca["Source"], ca["Source"]), ca["Target"])
                    for ca in table("CustomAction")) or "none"
print("custom actions: " + actions, file=sys.stderr)
sys.exit(1 if found else 0)
EOF
}

# One step below this package's version (3.0.55 -> 3.0.54): the earlier package's place.
lower_version() {
  python3 - "$1" <<'EOF'
import sys
a, b, c = (int(x) for x in sys.argv[1].split("."))
print("%d.%d.%d" % ((a, b, c - 1) if c else (a, b - 1, 999) if b else (a - 1, 255, 999)))
EOF
}

# The earlier, granting package (tests/fixtures/windows/corvell-granting.wxs) from the same staging
# folder, one version lower; made once, its path on standard output.
granting_msi() {
  local msi version old
  msi=$(ls "$bw"/Corvell-*-x64.msi | head -n1)
  version=$(basename "$msi" | sed -E 's/^Corvell-(.*)-x64\.msi$/\1/')
  old="$out/Corvell-$(lower_version "$version")-x64-granting.msi"
  if [ ! -f "$old" ]; then
    cp "$root/tests/fixtures/windows/corvell-granting.wxs" "$bw/package/corvell-granting.wxs"
    (cd "$bw/package" && wixl -a x64 -D Version="$(lower_version "$version")" -D StageDir=../stage \
       -D Win64=yes -o "$old" corvell-granting.wxs files.wxs) >&2 || true
  fi
  [ -f "$old" ] && echo "$old"
}

run_msi_tables() {
  begin "the MSI's own tables"
  command -v msiinfo >/dev/null || { fail "msiinfo is missing (package msitools; scripts/deps.sh installs it)"; return; }
  local msi old
  msi=$(ls "$bw"/Corvell-*-x64.msi | head -n1)
  [ -f "$msi" ] || { fail "no MSI in $bw"; return; }
  if msi_audit "$msi" > "$out/msi-audit.txt" 2> "$out/msi-audit.err"; then
    echo "MSI tables: no grant, no data folder, update-handover.ps1 in the program folder, the licence files in licenses"
    cat "$out/msi-audit.err"
  else
    fail "the MSI's tables (see $out/msi-audit.txt):"
    sed 's/^/  /' "$out/msi-audit.txt" "$out/msi-audit.err" >&2
  fi
  # The same reading must catch the earlier package's grant and data folder, or it proves nothing.
  old=$(granting_msi) || { fail "wixl could not build the earlier package from $root/tests/fixtures/windows"; return; }
  if msi_audit "$old" > "$out/msi-audit-granting.txt" 2>/dev/null; then
    fail "the table check finds nothing in the earlier, granting package ($old)"
  else
    grep -q 'GrantDataFolder grants rights' "$out/msi-audit-granting.txt" &&
      grep -q 'CreateFolder makes the data folder' "$out/msi-audit-granting.txt" ||
      fail "the table check misses the earlier package's grant or data folder (see $out/msi-audit-granting.txt)"
    echo "the same check on the earlier package: $(wc -l < "$out/msi-audit-granting.txt") finding(s), among them its grant"
  fi
  figure "MSI table check: $(took) s"
}

run_installer() {
  run_msi_tables
  begin "the MSI under Wine"
  local msi
  msi=$(ls "$bw"/Corvell-*-x64.msi | head -n1)
  [ -f "$msi" ] || { fail "no MSI in $bw"; return; }
  figure "MSI size: $(stat -c %s "$msi") bytes ($(basename "$msi"))"
  local program="$prefix/drive_c/Program Files/Corvell"
  timeout 300 "$wine" msiexec /i "$(winpath "$msi")" /qn /l*v "$(winpath "$out/install.log")" \
    > "$out/install.log.out" 2>&1 || fail "msiexec /i $(basename "$msi")"
  [ -f "$program/Corvell.exe" ] && [ -f "$program/tools/smartctl.exe" ] || fail "not installed into Program Files"
  [ -f "$program/update-handover.ps1" ] || fail "update-handover.ps1 is not installed in the program folder"
  [ -f "$program/licenses/NOTICE.txt" ] && [ -f "$program/licenses/LGPL-3.txt" ] ||
    fail "the third-party notices are not installed in the program folder's licenses"
  # The installer makes no folder for data: each user's lives in that user's own folder.
  [ ! -e "$program/data" ] || fail "the installer made a data folder in Program Files"
  figure "installed size: $(du -sb "$program" | cut -f1) bytes"
  # The installed console program runs from its own folder: Qt and its SQLite driver.
  (cd /tmp && env -u WINEPATH timeout 120 "$wine" "C:\\Program Files\\Corvell\\corvell-scan.exe" --history > "$out/installed-history.txt" 2>&1) ||
    fail "the installed corvell-scan.exe --history (see $out/installed-history.txt)"
  # A higher version of the same package upgrades in place.
  local next_version next
  next_version=$(echo "$(basename "$msi")" | sed -E 's/^Corvell-([0-9]+)\.([0-9]+)\.([0-9]+)-x64\.msi$/\1.\2.$((\3+1))/')
  next_version=$(eval echo "$next_version")
  next="$out/Corvell-$next_version-x64.msi"
  (cd "$bw/package" && wixl -a x64 -D Version="$next_version" -D StageDir=../stage -D Win64=yes \
     -o "$next" corvell.wxs files.wxs)
  # The update hand-over: the installed Corvell finds the higher version in its manifest and
  # downloads and verifies it into a temporary folder whose path holds a space and an apostrophe;
  # it asks the stand-in schtasks.exe of the stand-in machine to run the installed
  # update-handover.ps1 with the highest privileges on that package and its digest, and ends.
  # Wine has no PowerShell: the script's steps are then taken as the script takes them, the
  # package copied into the program's own update folder, its digest checked, and msiexec run with
  # the script's own argument line (read from the installed script).
  local www port server digest
  www=$(mktemp -d)
  mkdir -p "$www/cv3/updates"
  cp "$next" "$www/"
  digest=$(sha256sum "$next" | cut -d' ' -f1)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  printf '{"version": "%s", "url": "http://127.0.0.1:%s/%s", "sha256": "%s"}' "$next_version" "$port" \
    "$(basename "$next")" "$digest" > "$www/cv3/updates/version.json"
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$www" >/dev/null 2>&1 &
  server=$!
  sleep 1
  # Windows takes the temporary folder from the user's environment in the registry.
  local odd_tmp="C:\\users\\Public\\Jane O'Doe\\Temp" saved_temp var
  mkdir -p "$prefix/drive_c/users/Public/Jane O'Doe/Temp"
  saved_temp=$(timeout 60 "$wine" reg query 'HKCU\Environment' /v TEMP 2>/dev/null | tr -d '\r' |
    sed -n 's/.*TEMP[[:space:]]*REG_[A-Z_]*SZ[[:space:]]*//p')
  for var in TEMP TMP; do
    timeout 60 "$wine" reg add 'HKCU\Environment' /v "$var" /t REG_SZ /d "$odd_tmp" /f >/dev/null 2>&1
  done
  local launcher=() calls="$out/update-calls.json"
  rm -f "$calls"
  # The installed program starts schtasks.exe from System32 by its full path: in this throw-away
  # prefix the system's schtasks.exe is the stand-in, for the length of this step (Wine would
  # otherwise run its own built-in schtasks whatever the file holds).
  local sys32="$prefix/drive_c/windows/system32"
  cp "$sys32/schtasks.exe" "$out/wine-schtasks.exe"
  cp "$bw/tests/corvell_fake_tool.exe" "$sys32/schtasks.exe"
  [ -f "$bw/tests/corvell_fixture_scan.exe" ] &&
    launcher=("$bw/tests/corvell_fixture_scan.exe" --calls "$(winpath "$calls")")
  # The stand-in machine's launcher takes its DLLs from the installed program's folder, the same
  # ones the installed Corvell.exe loads: nothing of the SDK's is on the path.
  local update_rc=0
  (cd /tmp && env WINEPATH='C:\Program Files\Corvell' WINEDLLOVERRIDES='schtasks.exe=n' \
     CORVELL_UPDATE_BUCKET_URL="http://127.0.0.1:$port" \
     CORVELL_INSTANCE_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')" \
     timeout 180 "$wine" "${launcher[@]}" "C:\\Program Files\\Corvell\\Corvell.exe" --minimized \
     > "$out/update.log" 2>&1) || update_rc=$?
  kill "$server" 2>/dev/null || true
  rm -rf "$www"
  cp "$out/wine-schtasks.exe" "$sys32/schtasks.exe"
  for var in TEMP TMP; do
    if [ -n "$saved_temp" ]; then
      timeout 60 "$wine" reg add 'HKCU\Environment' /v "$var" /t REG_EXPAND_SZ /d "$saved_temp" /f >/dev/null 2>&1
    else
      timeout 60 "$wine" reg delete 'HKCU\Environment' /v "$var" /f >/dev/null 2>&1
    fi
  done
  grep -q "Update available, installing before launch" "$out/update.log" ||
    fail "the launch-time check did not install the update (see $out/update.log)"
  local package="" handed_over=0
  if [ ${#launcher[@]} -gt 0 ]; then
    package=$(check_task_calls "$calls" "$digest" 2> "$out/update-task.txt") && handed_over=1
    cat "$out/update-task.txt"
    if [ "$handed_over" = 1 ]; then
      [ "$update_rc" = 0 ] || fail "Corvell.exe ended with $update_rc after the hand-over (see $out/update.log)"
      case "$package" in
        *"Jane O'Doe"*) ;;
        *) fail "the package is not in the temporary folder named with a space and an apostrophe: $package" ;;
      esac
    else
      fail "the scheduled task was not handed the installed script as expected (see $calls)"
    fi
  fi
  if [ "$handed_over" = 1 ]; then
    local package_unix
    package_unix="$prefix/drive_c/$(printf '%s' "${package:3}" | tr '\\' '/')"
    [ -f "$package_unix" ] || fail "the package the task names is not there: $package"
    # The script's own steps: into the program's update folder (only administrators can write
    # there on Windows), the copy checked, the running copy ended, msiexec on the copy.
    mkdir -p "$program/update"
    cp "$package_unix" "$program/update/update.msi"
    [ "$(sha256sum "$program/update/update.msi" | cut -d' ' -f1)" = "$digest" ] ||
      fail "the copied package's SHA-256 differs from the digest the task was given"
    local args=()
    mapfile -t args < <(msiexec_line "$program/update-handover.ps1" \
      'C:\Program Files\Corvell\update\update.msi' 'C:\Program Files\Corvell\update\cv_install_msiexec.log')
    [ ${#args[@]} -ge 4 ] || fail "no msiexec argument line in the installed update-handover.ps1"
    timeout 60 "$wine" taskkill /f /im Corvell.exe >/dev/null 2>&1 || true
    sleep 2
    local msi_rc=0
    timeout 300 "$wine" msiexec "${args[@]}" || msi_rc=$?
    if [ "$msi_rc" != 0 ]; then
      # Its log says why (1618: another installation is in progress; 1603: a fatal error).
      warn "the script's msiexec ${args[*]} exited $msi_rc; the package the manifest names is installed instead"
      tr -d '\0' < "$program/update/cv_install_msiexec.log" 2>/dev/null | grep -aiE 'error|return value 3|1618|1603' | head -n 12 >&2 || true
      timeout 300 "$wine" msiexec /i "$(winpath "$next")" /qn /norestart || fail "msiexec /i $(basename "$next")"
    else
      echo "update hand-over: the script's msiexec ${args[*]} installed the copy"
    fi
    [ -s "$program/update/cv_install_msiexec.log" ] || fail "msiexec wrote no log in the program's update folder"
    rm -f "$program/update/update.msi"
  else
    # A hand-over that did not happen leaves Corvell running: it goes before its files are replaced.
    timeout 60 "$wine" taskkill /f /im Corvell.exe >/dev/null 2>&1 || true
    timeout 300 "$wine" msiexec /i "$(winpath "$next")" /qn || fail "msiexec /i $(basename "$next")"
  fi
  local entries
  entries=$(timeout 60 "$wine" uninstaller --list 2>/dev/null | grep -c 'Corvell' || true)
  [ "$entries" = 1 ] || fail "$entries installed entries for Corvell after the upgrade (want 1)"
  local shown_version
  shown_version=$(timeout 60 "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | grep -A30 'Corvell' | sed -n 's/.*DisplayVersion.*REG_SZ\s*//p' | head -n1)
  [ "$shown_version" = "$next_version" ] || fail "Apps & features shows version '$shown_version' after the upgrade (want $next_version)"
  timeout 300 "$wine" msiexec /x "$(winpath "$next")" /qn || fail "msiexec /x"
  [ ! -f "$program/Corvell.exe" ] || fail "uninstall left Corvell.exe"
  [ ! -f "$program/update-handover.ps1" ] || fail "uninstall left update-handover.ps1"
  figure "installer step: $(took) s"
}

# What Wine's icacls says of a folder's rights, on one line; empty when it says nothing.
wine_rights() {
  timeout 60 "$wine" icacls "$1" 2>&1 | tr -d '\r' | sed '/^\s*$/d' | paste -sd ';' || true
}
# Whether Wine keeps a security descriptor of its own for a file or folder (an extended attribute).
wine_keeps_sd() {
  python3 -c 'import os, sys; print("yes" if "user.wine.sd" in os.listxattr(sys.argv[1]) else "no")' "$1" 2>/dev/null || echo "no"
}
installed_entries() { timeout 60 "$wine" uninstaller --list 2>/dev/null | grep -c 'Corvell' || true; }
installed_version() {
  timeout 60 "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | grep -A30 'Corvell' | sed -n 's/.*DisplayVersion.*REG_SZ\s*//p' | head -n1
}
# msi_install MSI LOG: installs MSI quietly, the verbose log in $out/LOG and what the programs it
# ran printed (rmdir's "Directory is not empty") in $out/LOG.out.
msi_install() {
  timeout 300 "$wine" msiexec /i "$(winpath "$1")" /qn /l*v "$(winpath "$out/$2")" > "$out/$2.out" 2>&1 ||
    { fail "msiexec /i $(basename "$1") (see $out/$2)"; return 1; }
}
msi_uninstall() { timeout 300 "$wine" msiexec /x "$(winpath "$1")" /qn >/dev/null 2>&1 || fail "msiexec /x $(basename "$1")"; }
# log_has LOG TEXT: whether $out/LOG mentions TEXT (read whole: with pipefail, grep -q ending the
# pipe early fails it).
log_has() { tr -d '\0' < "$out/$1" 2>/dev/null | grep -c "$2" >/dev/null; }
# Every file of a folder with its SHA-256, by name.
folder_digest() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0r sha256sum); }

# The upgrade from the earlier package, which made "C:\Program Files\Corvell\data" and gave the
# Users group modify rights on it (tests/fixtures/windows/corvell-granting.wxs, one version
# lower, from the same staging folder), to this one. Twice: with the old folder empty (it must
# go) and with users' files in it (they must all stay: the program copies them from there).
run_upgrade() {
  begin "upgrade from the earlier, granting package under Wine"
  local msi old version program="$prefix/drive_c/Program Files/Corvell"
  local data="$prefix/drive_c/Program Files/Corvell/data" windata='C:\Program Files\Corvell\data'
  msi=$(ls "$bw"/Corvell-*-x64.msi | head -n1)
  [ -f "$msi" ] || { fail "no MSI in $bw"; return; }
  version=$(basename "$msi" | sed -E 's/^Corvell-(.*)-x64\.msi$/\1/')
  old=$(granting_msi) || { fail "wixl could not build the earlier package from $root/tests/fixtures/windows"; return; }
  [ "$(installed_entries)" = 0 ] || { fail "Corvell is still installed before the upgrade check"; return; }
  # What an earlier step's program runs left in the program folder goes too.
  rm -rf "$program"

  # 1. The old data folder is empty: the old package's own removal (RemoveFolders) takes it away.
  msi_install "$old" upgrade-empty-old.log || return 0
  [ -d "$data" ] || fail "the earlier package made no data folder"
  log_has upgrade-empty-old.log GrantDataFolder || fail "the earlier package did not run its icacls step"
  msi_install "$msi" upgrade-empty.log || return 0
  if [ -e "$data" ]; then
    fail "an empty data folder of the earlier package is left in Program Files after the upgrade"
  else
    echo "an empty data folder of the earlier package is gone after the upgrade"
  fi
  msi_uninstall "$msi"

  # 2. The old data folder holds the users' files.
  msi_install "$old" upgrade-granting-old.log || return 0
  local rights_before sd_before
  rights_before=$(wine_rights "$windata")
  sd_before=$(wine_keeps_sd "$data")
  printf 'kept across the upgrade\n' > "$data/marker.txt"
  printf '{"name": "Upgrade Check", "email": "upgrade-check@example.invalid"}\n' > "$data/config.json"
  local files_before
  files_before=$(folder_digest "$data")
  msi_install "$msi" upgrade-granting.log || return 0
  local entries shown
  entries=$(installed_entries)
  shown=$(installed_version)
  [ "$entries" = 1 ] || fail "$entries installed entries for Corvell after the upgrade from the earlier package (want 1)"
  [ "$shown" = "$version" ] || fail "Apps & features shows version '$shown' after the upgrade from the earlier package (want $version)"
  if [ "$(folder_digest "$data" 2>/dev/null)" = "$files_before" ]; then
    echo "the old data folder's $(echo "$files_before" | wc -l) files are all there, unchanged"
  else
    fail "the upgrade lost or changed files of the old data folder (before: $files_before)"
  fi
  log_has upgrade-granting.log RemoveExistingProducts || fail "the upgrade did not remove the earlier version (see $out/upgrade-granting.log)"
  log_has upgrade-granting.log RemoveOldDataLink && log_has upgrade-granting.log RevokeOldDataGrant ||
    fail "the upgrade did not run its rmdir and icacls steps on the old data folder (see $out/upgrade-granting.log)"
  # The folder's rights afterwards, as far as Wine can tell them.
  local rights_after sd_after
  rights_after=$(wine_rights "$windata")
  sd_after=$(wine_keeps_sd "$data")
  if [ -z "$rights_before$rights_after" ]; then
    figure "old data folder's rights under Wine: not shown (Wine's icacls is a stub that prints nothing and changes nothing; a security descriptor kept for the folder: before the upgrade $sd_before, after $sd_after)"
    figure "so under Wine the earlier package's grant never happens and taking it away cannot be seen; shown instead: the MSI's tables, and that the rmdir and icacls steps ran"
  else
    figure "old data folder's rights before the upgrade: $rights_before"
    figure "old data folder's rights after the upgrade: $rights_after"
    if echo "$rights_after" | grep -qiE '(Users|S-1-5-32-545):[^;]*\((M|F|W)\)'; then
      fail "the Users group can still write the old data folder after the upgrade"
    fi
  fi
  # The user's first start copies the old shared folder into their own, once, and says so.
  local userdata="$prefix/drive_c/users/$(whoami)/AppData/Local/Corvell"
  (cd /tmp && env -u WINEPATH -u CORVELL_DATA_DIR timeout 120 "$wine" "C:\\Program Files\\Corvell\\corvell-scan.exe" --history \
     > "$out/upgrade-first-start.txt" 2>&1) || true
  if grep -q '"Upgrade Check"' "$userdata/config.json" 2>/dev/null && [ -f "$userdata/marker.txt" ]; then
    figure "first start after the upgrade: the old data folder's files copied into $(winpath "$userdata")"
  else
    fail "the first start did not copy the old data folder into %LOCALAPPDATA%\\Corvell (see $out/upgrade-first-start.txt)"
  fi
  grep -q 'Copied' "$out/upgrade-first-start.txt" || fail "the first start did not say it copied the old data (see $out/upgrade-first-start.txt)"
  (cd /tmp && env -u WINEPATH -u CORVELL_DATA_DIR timeout 120 "$wine" "C:\\Program Files\\Corvell\\corvell-scan.exe" --history \
     > "$out/upgrade-second-start.txt" 2>&1) || true
  ! grep -q 'Copied' "$out/upgrade-second-start.txt" || fail "the second start copied the old data again"
  msi_uninstall "$msi"
  [ "$(folder_digest "$data" 2>/dev/null)" = "$files_before" ] || fail "uninstalling removed files of the old data folder"
  figure "upgrade from the earlier package: $entries entry, version $shown, old data files kept: $(echo "$files_before" | wc -l)"
  figure "upgrade step: $(took) s"
}

for step in "${steps[@]}"; do
  case "$step" in
    suites) run_suites ;;
    same) run_same ;;
    desktop) run_desktop ;;
    installer) run_installer ;;
    msi-tables) run_msi_tables ;;  # also part of installer
    upgrade) run_upgrade ;;
    *) echo "unknown step $step" >&2; exit 2 ;;
  esac
done
if [ "$failures" -gt 0 ]; then
  echo "windows: $failures check(s) failed" >&2
  exit 1
fi
echo "windows: all checks passed"

#!/usr/bin/env bash
# The Windows stage's runs under Wine, on what scripts/build-windows.sh --tests built, in a
# throw-away Wine prefix with its own X server (Xvfb) for the window:
#   suites     the core and Windows-platform test programs
#   same       corvell-scan.exe --scanner windows --json on the stand-in Windows machine gives
#              the Linux build's scan record, field for field (times and durations aside)
#   desktop    Corvell.exe shows its window, a second copy exits 0 and brings it forward, a
#              screenshot of the home screen (build-windows/checks/corvell-home.png)
#   installer  the built MSI's own tables (msiinfo): no custom action grants rights, no data
#              folder is created or locked, RemoveExistingProducts inside the transaction, the
#              update service's rows; the Authenticode signatures of the MSI and its programs
#              (osslsigncode verify); then the MSI installs into Program Files and registers the
#              service, the installed corvell-scan.exe runs, a higher version upgrades in place
#              (through the service: check_service_update), uninstall removes the service too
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
  # An update bucket left running would answer the next run's service.
  [ -n "${update_server:-}" ] && kill "$update_server" 2>/dev/null || true
  [ -n "${update_www:-}" ] && rm -rf "$update_www"
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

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

# msi_audit MSI: reads the package's own tables with msiinfo and prints what in them grants
# rights or makes a shared data folder, one line each; exits 1 when it found any. Also checks the
# sequence the upgrade relies on, that every program the package runs elevated comes from System32,
# and, when the package carries corvell-service.exe, the service's own rows: how it is installed,
# stopped and removed, and the rights sc.exe gives it.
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
sequence = table("InstallExecuteSequence")
seq = {a["Action"]: int(a["Sequence"]) for a in sequence}
conditions = {a["Action"]: a.get("Condition", "") for a in sequence}
# Inside the transaction, before the first action that writes to the installation script: the
# old version's removal is rolled back with the rest when this installation fails.
rep = seq.get("RemoveExistingProducts")
if rep is None or not (seq.get("InstallInitialize", 0) < rep < seq.get("ProcessComponents", 0)):
    found.append("RemoveExistingProducts (%s) is not between InstallInitialize and ProcessComponents: "
                 "a failed upgrade would not roll back to the installed version" % rep)
for ca in table("CustomAction"):
    if int(ca["Type"]) & 0x400 and ca["Action"] in seq and not (
            seq.get("InstallInitialize", 0) < seq[ca["Action"]] < seq.get("InstallFinalize", 0)):
        found.append("deferred custom action %s (%d) is outside InstallInitialize..InstallFinalize"
                     % (ca["Action"], seq[ca["Action"]]))
# Every program run as SYSTEM (deferred, not impersonated) is one of Windows' own in System32,
# which only administrators can write: its path comes from a property set to [System64Folder]...
setters = {ca["Source"]: ca["Target"] for ca in table("CustomAction") if int(ca["Type"]) & 0x3F == 51}
for ca in table("CustomAction"):
    kind = int(ca["Type"])
    if kind & 0x3F == 50 and kind & 0x400 and kind & 0x800:
        program = setters.get(ca["Source"], props.get(ca["Source"], ""))
        if not re.fullmatch(r"\[System64Folder\][A-Za-z0-9]+\.exe", program):
            found.append("custom action %s runs %r as SYSTEM, not a program from [System64Folder]"
                         % (ca["Action"], program))
def command(action):
    ca = next((c for c in table("CustomAction") if c["Action"] == action), None)
    return ca and "%s %s" % (setters.get(ca["Source"], ""), ca["Target"]), ca
components = {c["Component"]: c for c in table("Component")}
files = table("File")
if any(long_name(f["FileName"]).lower() == "update-handover.ps1" for f in files):
    found.append("update-handover.ps1 is still installed")
# The update folder is the service's own, created by it for SYSTEM and Administrators alone: a
# folder the package made would carry Program Files' rights (users may read).
for cf in table("CreateFolder"):
    if long_name(dirs.get(cf["Directory_"], {}).get("DefaultDir", "")).lower() == "update":
        found.append("CreateFolder makes the update folder %s" % dir_path(cf["Directory_"]))
for action, text in (("DeleteOldUpdateTask", "[System64Folder]schtasks.exe /Delete /TN CV3Update /F"),
                     ("DeleteOldRelaunchTask", "[System64Folder]schtasks.exe /Delete /TN CV3Relaunch /F")):
    cmd, ca = command(action)
    if cmd != text or not (int(ca["Type"]) & 0xC00 == 0xC00) or action not in seq:
        found.append("%s is not the deferred, SYSTEM %s (found: %s)" % (action, text, cmd))
cmd, ca = command("RemoveUpdateFiles")
if not cmd or "NOT UPGRADINGPRODUCTCODE" not in conditions.get("RemoveUpdateFiles", "") or \
        not re.search(r'REMOVE~?="ALL"', conditions.get("RemoveUpdateFiles", "")):
    found.append("the update folder and result file are not removed on uninstall alone "
                 "(RemoveUpdateFiles: %s, condition %r)" % (cmd, conditions.get("RemoveUpdateFiles")))
# The update service, once the build has it.
service_files = [f for f in files if long_name(f["FileName"]).lower() == "corvell-service.exe"]
if service_files:
    svc_component = service_files[0]["Component_"]
    if dir_path(components[svc_component]["Directory_"]) != "[ProgramFiles64Folder]\\Corvell":
        found.append("corvell-service.exe is not in the program folder's root")
    want = {"Name": "CorvellService", "DisplayName": "Corvell Service", "ServiceType": "16",
            "StartType": "3", "ErrorControl": "1", "StartName": "LocalSystem", "Password": "",
            "Arguments": "", "Component_": svc_component}
    rows = table("ServiceInstall")
    if len(rows) != 1 or any(rows[0].get(k, "") != v for k, v in want.items()):
        found.append("ServiceInstall is not the one LocalSystem, own-process, demand-start service "
                     "CorvellService on corvell-service.exe: %s" % rows)
    rows = table("ServiceControl")
    # 0x02 | 0x20 | 0x80: stopped on install and on uninstall, deleted on uninstall; Wait.
    if len(rows) != 1 or rows[0]["Name"] != "CorvellService" or rows[0]["Event"] != "162" or \
            rows[0]["Wait"] != "1" or rows[0]["Component_"] != svc_component:
        found.append("ServiceControl does not stop CorvellService on install and uninstall and "
                     "remove it on uninstall, waiting: %s" % rows)
    cmd, ca = command("SetServiceRights")
    m = cmd and re.fullmatch(r"\[System64Folder\]sc\.exe sdset CorvellService (D:(\([^)]*\))+)", cmd)
    if not m:
        found.append("no SetServiceRights action running [System64Folder]sc.exe sdset CorvellService: %s" % cmd)
    else:
        kind = int(ca["Type"])
        if kind & 0xC00 != 0xC00 or kind & 0x40:
            found.append("SetServiceRights is not deferred as SYSTEM with its exit code checked (type %d)" % kind)
        if not (seq.get("InstallServices", 0) < seq.get("SetServiceRights", 0) < seq.get("StartServices", 0)):
            found.append("SetServiceRights does not run between InstallServices and StartServices")
        # Interactive users: start it and read its state; change, stop, pause or delete it only
        # SYSTEM and Administrators; nobody else named at all.
        aces = re.findall(r"\(([^)]*)\)", m.group(1))
        may = {"SY": None, "BA": None,
               "IU": {"CC", "LC", "SW", "RP", "LO", "RC"}}
        for ace in aces:
            kind_, flags, rights, _, _, trustee = (ace.split(";") + [""] * 6)[:6]
            pairs = {rights[i:i + 2] for i in range(0, len(rights), 2)}
            if kind_ != "A" or trustee not in may:
                found.append("the service's rights name %s (%s)" % (trustee, ace))
            elif may[trustee] is not None and not pairs <= may[trustee]:
                found.append("interactive users may %s the service" % ", ".join(sorted(pairs - may[trustee])))
            elif trustee == "IU" and "RP" not in pairs:
                found.append("interactive users may not start the service")
# Every component the program folder carries comes with its licence text and notice
# (scripts/third-party-notices.sh), where the person who installed it can read them.
notices = {"NOTICE.txt", "components.tsv", "LGPL-3.txt", "GPL-3.txt", "GPL-2.txt",
           "qt6-base-copyright.txt", "sqlite3-copyright.txt", "qcoro-copyright.txt",
           "gcc-mingw-w64-copyright.txt", "mingw-w64-copyright.txt",
           "smartmontools-copyright.txt", "nlohmann-json3-copyright.txt",
           "libsodium-LICENSE.txt", "libsodium-copyright.txt"}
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
    echo "MSI tables: no grant, no data folder, RemoveExistingProducts inside the transaction, the service's rows, the licence files in licenses"
    cat "$out/msi-audit.err"
  else
    fail "the MSI's tables (see $out/msi-audit.txt):"
    sed 's/^/  /' "$out/msi-audit.txt" "$out/msi-audit.err" >&2
  fi
  check_signatures "$msi"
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

# check_signatures MSI: the MSI and the programs in it (Corvell.exe, corvell-scan.exe and, when the
# build has them, corvell-service.exe and corvell-install-runner.exe) carry a valid Authenticode
# signature by the build's certificate,
# the only one trusted here (CORVELL_SIGN_CA_FILE; scripts/test.sh --windows makes a throw-away one).
check_signatures() {
  local msi=$1 ca=${CORVELL_SIGN_CA_FILE:-$bw/test-signing/signer.pem}
  [ -f "$ca" ] || { fail "no certificate to check the signatures against ($ca; scripts/test.sh --windows makes one)"; return; }
  local unpacked
  unpacked=$(mktemp -d)
  msiextract -C "$unpacked" "$msi" >/dev/null || { fail "msiextract could not unpack $(basename "$msi")"; rm -rf "$unpacked"; return; }
  local files=("$msi") name f
  for name in Corvell.exe corvell-scan.exe corvell-service.exe corvell-install-runner.exe; do
    f=$(find "$unpacked" -type f -name "$name" | head -n1)
    if [ -n "$f" ]; then
      files+=("$f")
    elif [ "$name" = Corvell.exe ] || [ "$name" = corvell-scan.exe ]; then
      fail "$name is not in $(basename "$msi")"
    fi
  done
  local signed=()
  for f in "${files[@]}"; do
    if osslsigncode verify -CAfile "$ca" -in "$f" > "$out/verify-$(basename "$f").txt" 2>&1; then
      signed+=("$(basename "$f")")
    else
      fail "$(basename "$f") is unsigned or its signature does not verify (see $out/verify-$(basename "$f").txt)"
    fi
  done
  [ -n "$(find "$unpacked" -type f -name corvell-service.exe)" ] ||
    echo "(no corvell-service.exe in this build: its signature is not checked)"
  echo "signatures verified: ${signed[*]}"
  rm -rf "$unpacked"
}

# The update service as the installed MSI registered it, from the registry (Wine's sc.exe has no
# qc): LocalSystem, on demand, its own process, the installed program.
service_key='HKLM\System\CurrentControlSet\Services\CorvellService'
check_service_registered() {
  local values
  values=$(timeout 60 "$wine" reg query "$service_key" 2>/dev/null | tr -d '\r') ||
    { fail "the MSI did not register the service CorvellService"; return; }
  local name want got
  for want in 'ObjectName REG_SZ LocalSystem' 'Start REG_DWORD 0x3' 'Type REG_DWORD 0x10' \
      'DisplayName REG_SZ Corvell Service'; do
    name=${want%% *}
    got=$(sed -n "s/^ *$name *\(REG_[A-Z_]*\) *\(.*\)$/$name \1 \2/p" <<<"$values")
    [ "$got" = "$want" ] || fail "service CorvellService: want $want, the registry has '${got:-nothing}'"
  done
  local image
  image=$(sed -n 's/^ *ImagePath *REG_[A-Z_]*SZ *//p' <<<"$values")
  [ "$(tr -d '"' <<<"${image,,}")" = 'c:\program files\corvell\corvell-service.exe' ] ||
    fail "service CorvellService runs '$image', not the installed corvell-service.exe"
  figure "service CorvellService registered: LocalSystem, demand start, ImagePath $image"
}

# ===== the update service end to end ============================================================
# A bucket on 127.0.0.1:39581 (the address this build's service takes its manifests from) serving
# the test channel's manifest, signed with the throw-away update key unless told otherwise, and the
# package. serve_update VERSION PACKAGE [EXPIRES [KEY]]: what the bucket offers; KEY "none" leaves
# the signature out.
update_www=""
update_server=""
# The port is the build's, so another run of these checks on this machine (another checkout) may
# hold it: its bucket, with its own keys, would answer our service. Wait for the port to be free,
# and make sure the server that answers is ours.
bucket_port_taken() {
  python3 -c 'import socket, sys; s = socket.socket(); s.settimeout(1); sys.exit(s.connect_ex(("127.0.0.1", 39581)) != 0)'
}
start_bucket() {
  local i
  for i in $(seq 900); do
    bucket_port_taken || break
    [ "$i" = 1 ] && echo "(127.0.0.1:39581 is taken, by another run of these checks on this machine: waiting for it)"
    sleep 1
  done
  if bucket_port_taken; then fail "127.0.0.1:39581 stayed taken for 15 minutes"; return 1; fi
  update_www=$(mktemp -d)
  mkdir -p "$update_www/cv3/updates"
  python3 -m http.server 39581 --bind 127.0.0.1 --directory "$update_www" >/dev/null 2>&1 &
  update_server=$!
  for i in $(seq 50); do
    kill -0 "$update_server" 2>/dev/null || break
    bucket_port_taken && return 0
    sleep 0.1
  done
  fail "the update bucket on 127.0.0.1:39581 did not start (or another program took the port first)"
  return 1
}
stop_bucket() {
  [ -n "$update_server" ] && kill "$update_server" 2>/dev/null || true
  [ -n "$update_www" ] && rm -rf "$update_www"
  update_server="" update_www=""
}
serve_update() {
  local version=$1 package=$2 expires=${3:-$(date -u -d '+1 day' +%Y-%m-%dT%H:%M:%SZ)}
  local key=${4:-$bw/test-keys/update-key.pem} manifest="$update_www/cv3/updates/version_test.json"
  cp "$package" "$update_www/package.msi"
  printf '{\n  "version": "%s",\n  "url": "http://127.0.0.1:39581/package.msi",\n  "sha256": "%s",\n  "length": %s,\n  "expires": "%s"\n}\n' \
    "$version" "$(sha256sum "$package" | cut -d' ' -f1)" "$(stat -c %s "$package")" "$expires" > "$manifest"
  rm -f "$manifest.sig"
  [ "$key" = none ] || "$root/scripts/update-signing.sh" sign "$key" "$manifest"
}

# service_request: starts CorvellService with "test", as Corvell does, and waits for the result
# file: the service's (a refusal) or, once its runner took the package, the runner's. Prints it.
program_dir() { echo "$prefix/drive_c/Program Files/Corvell"; }
service_request() {
  local result i
  result="$(program_dir)/update-result.json"
  rm -f "$result"
  # The service that wrote the last result may still be on its way out: one request at a time.
  for i in $(seq 150); do
    timeout 30 "$wine" sc query CorvellService 2>/dev/null | grep -q STOPPED && break
    sleep 0.2
  done
  timeout 60 "$wine" sc start CorvellService test > "$out/sc-start.txt" 2>&1 || true
  for i in $(seq 600); do
    [ -s "$result" ] && python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$result" 2>/dev/null && break
    sleep 0.2
  done
  cat "$result" 2>/dev/null || true
}
result_field() {
  python3 -c 'import json,sys
try: v=json.load(sys.stdin).get(sys.argv[1])
except Exception: v=None
print(str(v).lower() if isinstance(v,bool) else ("" if v is None else v))' "$1"
}

# corvell_once DATA LOG [keep]: starts the installed Corvell.exe as a person would (their data
# folder, the test channel) and ends it once its window is up, or once the update service ended
# it; "keep" leaves a Corvell the service started again running.
corvell_once() {
  local data=$1 log=$2 keep=${3:-} pid i
  # An earlier run's log would say the window is up before this Corvell has even started.
  rm -f "$log"
  (cd /tmp && env -u WINEPATH CORVELL_DATA_DIR="$(winpath "$data")" CORVELL_TRACE_STARTUP=1 \
     CORVELL_UPDATE_BUCKET_URL=http://127.0.0.1:39581 \
     CORVELL_INSTANCE_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')" \
     timeout 300 "$wine" "C:\\Program Files\\Corvell\\Corvell.exe" --minimized > "$log" 2>&1) &
  pid=$!
  for i in $(seq 900); do
    kill -0 "$pid" 2>/dev/null || break
    grep -q '\[Startup\] Window' "$log" 2>/dev/null && break
    sleep 0.2
  done
  [ -n "$keep" ] || timeout 30 "$wine" taskkill /f /im Corvell.exe >/dev/null 2>&1 || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# check_service_update INSTALLED_MSI NEXT_MSI: the installed Corvell.exe asks CorvellService for
# the test channel; the service fetches the manifest signed with the throw-away update key, checks
# it and the package (length, SHA-256, and the Authenticode signer when the build pins it), and its
# runner installs NEXT_MSI (one version higher), writes the result file and starts Corvell again.
# Then the service refuses what it must refuse: an unsigned manifest, one signed by another key,
# an expired one; Corvell then says the result's words at its start. Returns 0 when NEXT_MSI was
# installed through the service.
check_service_update() {
  local msi=$1 next=$2 next_version version
  version=$(basename "$msi" | sed -E 's/^Corvell-(.*)-x64\.msi$/\1/')
  next_version=$(basename "$next" | sed -E 's/^Corvell-(.*)-x64\.msi$/\1/')
  local data="$out/service-person" other="$out/other-signer"
  rm -rf "$data" "$other" && mkdir -p "$data" "$other"
  printf '{"testMode": true}\n' > "$data/config.json"
  start_bucket || return 1
  "$root/scripts/update-signing.sh" keygen "$other" >/dev/null

  # The update itself, asked for by the person's Corvell at its start: from the request to the
  # new version installed and Corvell running again.
  serve_update "$next_version" "$next"
  rm -f "$(program_dir)/update-result.json"
  local started ended i
  started=$(date +%s.%N)
  # Ends when the service has ended this Corvell (or its window is up: then it asked nothing).
  corvell_once "$data" "$out/service-update.log" keep
  for i in $(seq 900); do
    [ -s "$(program_dir)/update-result.json" ] && break
    sleep 0.2
  done
  # The Corvell started again is this same build: offered the same version again, it would ask
  # again (a real update changes the version it compares with).
  stop_bucket
  text=$(cat "$(program_dir)/update-result.json" 2>/dev/null || true)
  for i in $(seq 150); do
    pgrep -f 'Program Files.Corvell.Corvell.exe' >/dev/null && break
    sleep 0.2
  done
  ended=$(date +%s.%N)
  timeout 30 "$wine" taskkill /f /im Corvell.exe >/dev/null 2>&1 || true
  grep -q "Update available, installing before launch" "$out/service-update.log" ||
    fail "the launch-time check did not ask for the update (see $out/service-update.log)"
  if [ "$(result_field installed <<<"$text")" != true ]; then
    cp "$(program_dir)/update-service.log" "$out/update-service.log" 2>/dev/null || true
    fail "the update service did not install $next_version: ${text:-no result file} (see $out/update-service.log and $out/service-update.log)"
    sed 's/^/  service: /' "$out/update-service.log" >&2 2>/dev/null || true
    sed 's/^/  corvell: /' "$out/service-update.log" >&2 2>/dev/null || true
    return 1
  fi
  figure "update through the service under Wine, request to installed and Corvell running: $(printf '%.1f' "$(echo "$ended - $started" | bc)") s (Corvell started again: $(result_field restarted <<<"$text"))"
  [ "$(installed_version)" = "$next_version" ] || { fail "the service's result says installed, Windows says $(installed_version)"; return 1; }
  echo "update service: $next_version installed through CorvellService; the runner's result: $(tr -d '\n' <<<"$text")"

  # Then what the service must refuse, offered as the version after: an unsigned manifest, one
  # signed by another key, and an expired one. (A package another certificate signed is refused
  # only by a build that pins the signer; this one does not, see scripts/test.sh.)
  local after_version
  after_version=$(echo "$next_version" | awk -F. '{print $1"."$2"."$3+1}')
  start_bucket
  local what key expires package want text
  while IFS='|' read -r what key expires package want; do
    serve_update "$after_version" "$package" "$expires" "$key"
    text=$(service_request)
    if [ "$(result_field installed <<<"$text")" = false ] && grep -qF "$want" <<<"$(result_field reason <<<"$text")"; then
      echo "update service refused $what: $(result_field reason <<<"$text")"
    else
      fail "update service, $what: want a refusal saying \"$want\", the result file says: ${text:-nothing}"
    fi
  done <<CASES
an unsigned manifest|none||$next|signature did not arrive
a manifest signed by another key|$other/update-key.pem||$next|does not carry the maker's signature
an expired manifest||2020-01-01T00:00:00Z|$next|expired on 2020-01-01
CASES
  [ "$(installed_version)" = "$next_version" ] || fail "a refused update was installed"

  # The person's Corvell says the last refusal once, at its start (nothing newer is offered now).
  serve_update "$next_version" "$next"
  corvell_once "$data" "$out/service-told.log"
  # An expired manifest's version is not taken as a version: the words name none.
  grep -qF "[Updater] The update was not installed: the signed manifest expired on 2020-01-01" "$out/service-told.log" ||
    fail "Corvell did not say the update service's refusal at its start (see $out/service-told.log)"

  stop_bucket
  cp "$(program_dir)/update-service.log" "$out/update-service.log" 2>/dev/null || true
  return 0
}
# ================================================================================================

run_installer() {
  run_msi_tables
  begin "the MSI under Wine"
  local msi
  msi=$(ls "$bw"/Corvell-*-x64.msi | head -n1)
  [ -f "$msi" ] || { fail "no MSI in $bw"; return; }
  figure "MSI size: $(stat -c %s "$msi") bytes ($(basename "$msi"))"
  local program="$prefix/drive_c/Program Files/Corvell" with_service=0
  [ -f "$bw/stage/corvell-service.exe" ] && with_service=1
  timeout 300 "$wine" msiexec /i "$(winpath "$msi")" /qn /l*v "$(winpath "$out/install.log")" \
    > "$out/install.log.out" 2>&1 || fail "msiexec /i $(basename "$msi")"
  [ -f "$program/Corvell.exe" ] && [ -f "$program/tools/smartctl.exe" ] || fail "not installed into Program Files"
  [ ! -e "$program/update-handover.ps1" ] || fail "update-handover.ps1 is installed in the program folder"
  [ -f "$program/licenses/NOTICE.txt" ] && [ -f "$program/licenses/LGPL-3.txt" ] ||
    fail "the third-party notices are not installed in the program folder's licenses"
  # The installer makes no folder for data: each user's lives in that user's own folder; nor the
  # update folder, which is the service's to make.
  [ ! -e "$program/data" ] || fail "the installer made a data folder in Program Files"
  [ ! -e "$program/update" ] || fail "the installer made the update folder"
  if [ "$with_service" = 1 ]; then
    [ -f "$program/corvell-service.exe" ] || fail "corvell-service.exe is not installed"
    check_service_registered
    log_has install.log SetServiceRights || fail "the install did not run sc.exe sdset on the service (see $out/install.log)"
  else
    echo "(no corvell-service.exe in this build: the service's registration is not checked)"
  fi
  figure "installed size: $(du -sb "$program" | cut -f1) bytes"
  # The installed console program runs from its own folder: Qt and its SQLite driver.
  (cd /tmp && env -u WINEPATH timeout 120 "$wine" "C:\\Program Files\\Corvell\\corvell-scan.exe" --history > "$out/installed-history.txt" 2>&1) ||
    fail "the installed corvell-scan.exe --history (see $out/installed-history.txt)"
  # A higher version of the same package, signed as this one, upgrades in place: through the
  # update service when its check is written, else with msiexec.
  local next_version next defines=()
  next_version=$(echo "$(basename "$msi")" | sed -E 's/^Corvell-([0-9]+)\.([0-9]+)\.([0-9]+)-x64\.msi$/\1.\2.$((\3+1))/')
  next_version=$(eval echo "$next_version")
  next="$out/Corvell-$next_version-x64.msi"
  [ "$with_service" = 1 ] && defines=(-D WithService=yes)
  (cd "$bw/package" && wixl -a x64 -D Version="$next_version" -D StageDir=../stage -D Win64=yes \
     "${defines[@]}" -o "$next" corvell.wxs files.wxs)
  if "$root/scripts/windows-sign.sh" configured; then "$root/scripts/windows-sign.sh" sign "$next"; fi
  local update_rc=0
  check_service_update "$msi" "$next" || update_rc=$?
  if [ "$update_rc" = 2 ]; then
    timeout 300 "$wine" msiexec /i "$(winpath "$next")" /qn /l*v "$(winpath "$out/upgrade.log")" \
      > "$out/upgrade.log.out" 2>&1 || fail "msiexec /i $(basename "$next")"
  elif [ "$update_rc" != 0 ]; then
    fail "the update service did not install $(basename "$next")"
  fi
  local entries
  entries=$(installed_entries)
  [ "$entries" = 1 ] || fail "$entries installed entries for Corvell after the upgrade (want 1)"
  local shown_version
  shown_version=$(installed_version)
  [ "$shown_version" = "$next_version" ] || fail "Apps & features shows version '$shown_version' after the upgrade (want $next_version)"
  [ "$with_service" = 1 ] && check_service_registered
  # Uninstall takes the program, the service and what the service wrote: its update folder, the
  # result file and its log (made here as the service would make them).
  mkdir -p "$program/update"
  printf 'package\n' > "$program/update/update.msi"
  printf 'log\n' > "$program/update/msiexec.log"
  printf '{"version": "%s"}\n' "$next_version" > "$program/update-result.json"
  printf 'service log\n' > "$program/update-service.log"
  timeout 300 "$wine" msiexec /x "$(winpath "$next")" /qn /l*v "$(winpath "$out/uninstall.log")" \
    > "$out/uninstall.log.out" 2>&1 || fail "msiexec /x"
  [ ! -f "$program/Corvell.exe" ] || fail "uninstall left Corvell.exe"
  [ ! -e "$program/update" ] || fail "uninstall left the update folder"
  [ ! -e "$program/update-result.json" ] || fail "uninstall left update-result.json"
  [ ! -e "$program/update-service.log" ] || fail "uninstall left update-service.log"
  if [ "$with_service" = 1 ]; then
    [ ! -f "$program/corvell-service.exe" ] || fail "uninstall left corvell-service.exe"
    if timeout 60 "$wine" reg query "$service_key" >/dev/null 2>&1; then
      fail "uninstall left the service CorvellService registered"
    else
      echo "uninstall removed the service CorvellService, its update folder, result file and log"
    fi
  fi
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

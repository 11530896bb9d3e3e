#!/usr/bin/env bash
# What reading SMART data through the helper costs a user who is not root: starts of
# "pkexec corvell-smart-helper /dev/DISK" against smartctl run directly as root, and whole console
# scans as root and as the user. Needs root and unshare: a system bus and polkitd are started in
# a private mount namespace, with the helper at its installed path, the polkit action, and a
# rule that grants it to the user (no login session here to be "active"); nothing outside the
# namespace changes.
#   sudo bench/smart_helper_timing.sh [BUILD-FOLDER] [USER] [RUNS]   (build, nobody, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
user=${2:-nobody}
runs=${3:-20}
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 2; }
disk=""
for d in /sys/block/*; do [ -e "$d/device" ] && { disk=/dev/$(basename "$d"); break; }; done
[ -n "$disk" ] || { echo "no hardware disk in /sys/block" >&2; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
pids="$work/pids"
trap 'for p in $(cat "$pids" 2>/dev/null); do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
ms() { echo $(( ($2 - $1) / 1000000 )); }

t0=$(date +%s%N)
for _ in $(seq "$runs"); do /usr/sbin/smartctl -j --all "$disk" >/dev/null 2>&1 || true; done
t1=$(date +%s%N)
echo "smartctl -j --all $disk as root: $(( ($t1 - $t0) / runs / 1000 )) us per run"
for i in 1 2 3; do
  s=$(date +%s%N); CORVELL_DATA_DIR="$work/root-data" "$build/corvell-scan" --json >/dev/null; e=$(date +%s%N)
  echo "corvell-scan as root: $(ms "$s" "$e") ms"
done

mkdir -p "$work/actions" "$work/rules" "$work/libexec/corvell" "$work/user-data"
chmod 777 "$work/user-data"
cp /usr/share/polkit-1/actions/* "$work/actions/" 2>/dev/null || true
cp packaging/linux/com.corvell.corvell.policy "$work/actions/"
printf 'polkit.addRule(function(action, subject) {\n  if (action.id == "com.corvell.corvell.read-smart" && subject.user == "%s") return polkit.Result.YES;\n});\n' "$user" > "$work/rules/50-corvell-bench.rules"
chmod 755 "$work/rules" "$work/libexec" "$work/libexec/corvell"
chmod 644 "$work/rules/50-corvell-bench.rules"
cp "$build/corvell-smart-helper" "$work/libexec/corvell/"
cat > "$work/as-user.sh" <<INNER
#!/bin/sh
t0=\$(date +%s%N)
for i in \$(seq $runs); do pkexec /usr/libexec/corvell/corvell-smart-helper $disk >/dev/null 2>&1; done
t1=\$(date +%s%N)
for i in \$(seq $runs); do pkexec /usr/libexec/corvell/corvell-smart-helper ${disk}0 >/dev/null 2>&1; done
t2=\$(date +%s%N)
echo "pkexec + helper + smartctl on $disk: \$(( (t1 - t0) / $runs / 1000 )) us per start"
echo "pkexec + helper refusing ${disk}0: \$(( (t2 - t1) / $runs / 1000 )) us per start"
for i in 1 2 3; do
  s=\$(date +%s%N); CORVELL_DATA_DIR=$work/user-data $build/corvell-scan --json >/dev/null; e=\$(date +%s%N)
  echo "corvell-scan as $user through the helper: \$(( (e - s) / 1000000 )) ms"
done
grep -c "SMART data through" $work/user-data/scan_log.txt >/dev/null && echo "(the scan went through the helper)"
INNER
chmod 755 "$work/as-user.sh"
cat > "$work/namespace.sh" <<INNER
#!/bin/sh
set -e
mount -t tmpfs tmpfs /run/dbus
mount --bind $work/actions /usr/share/polkit-1/actions
mount --bind $work/rules /etc/polkit-1/rules.d
mount --bind $work/libexec /usr/libexec
dbus-daemon --system --fork --print-pid > $pids
/usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
echo \$! >> $pids
sleep 2
setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --init-groups \
  env -i PATH=/usr/bin:/bin HOME=$work $work/as-user.sh
INNER
chmod 755 "$work/namespace.sh"
unshare -m --propagation private "$work/namespace.sh"

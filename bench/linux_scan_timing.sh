#!/usr/bin/env bash
# Times a whole Linux scan (corvell-scan --scanner linux) against the smartctl calls it makes,
# each run alone in the same session: the scan should take at most 1.2 x the slowest single
# smartctl call plus 50 ms.   bench/linux_scan_timing.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
[ -x build/corvell-scan ] || cmake --build build --target corvell-scan >&2
data=$(mktemp -d); trap 'rm -rf "$data"' EXIT
now() { date +%s%N; }
for run in $(seq "$runs"); do
  start=$(now); CORVELL_DATA_DIR=$data build/corvell-scan --scanner linux --json >/dev/null; scan=$(( ($(now) - start) / 1000 ))
  # The per-disk queries the scan made, from its log, run again one by one.
  slowest=0; total=0
  while IFS= read -r args; do
    start=$(now); smartctl $args >/dev/null 2>&1 || true; t=$(( ($(now) - start) / 1000 ))
    total=$((total + t)); [ "$t" -gt "$slowest" ] && slowest=$t
  done < <(sed -n 's/.*\] Running smartctl \(-j -a .*\)\.\.\.$/\1/p; s/.*\] Retrying smartctl \(-j -a .*\)\.\.\.$/\1/p' "$data/scan_log.txt")
  for args in "--version" "--scan -j"; do
    start=$(now); smartctl $args >/dev/null 2>&1 || true; t=$(( ($(now) - start) / 1000 ))
    total=$((total + t)); [ "$t" -gt "$slowest" ] && slowest=$t
  done
  limit=$(( slowest * 12 / 10 + 50000 ))
  echo "run $run: scan=${scan}us smartctl-sum=${total}us slowest=${slowest}us limit=${limit}us $([ "$scan" -le "$limit" ] && echo within || echo OVER)"
done

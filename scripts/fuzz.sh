#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/, clang with libFuzzer, ASan and UBSan) and runs each for its
# share of the budget. Prints per target: executions, seconds, new crashes. Fails when a target
# crashed. Run through ./scripts/test.sh --fuzz [seconds] (default 600 in all).
#
# Corpora grow in build-fuzz/corpus/<target> across runs; crash inputs land in
# build-fuzz/crashes/<target>/. Seeds: fuzz/seeds/<target>, the tests' fixtures, and the public
# smartctl samples in ../shared/smartctl-samples when that folder exists (read, never copied into
# the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
budget=${1:-600}
[[ "$budget" =~ ^[0-9]+$ ]] && [ "$budget" -gt 0 ] || { echo "fuzz budget must be whole seconds" >&2; exit 2; }

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVELL_FUZZ=ON >/dev/null
cmake --build "$build" --target corvell_fuzz

targets=()
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] && [ -f "$exe" ] && targets+=("$(basename "$exe")")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built" >&2; exit 1; }

samples="$root/../shared/smartctl-samples"
fixtures="$root/tests/fixtures"

# seed <target> <prefix byte, or ""> <file>...: copies each file into the target's seed folder,
# behind the one selector byte some targets read first.
seed() {
  local target=$1 prefix=$2
  shift 2
  local dir="$build/seeds/$target"
  mkdir -p "$dir"
  for f in "$@"; do
    [ -f "$f" ] || continue
    local name
    name=$(printf '%s' "$prefix$f" | sha1sum | cut -c1-16)
    { [ -n "$prefix" ] && printf "\\x$prefix"; cat "$f"; } >"$dir/$name"
  done
}

rm -rf "$build/seeds"
seed fuzz_smartctl "" "$fixtures"/smartctl/*.json "$fixtures"/machine/*.json "$samples"/*.json
seed fuzz_battery 01 "$fixtures"/machine/wmi_battery.json
seed fuzz_battery 00 "$fixtures"/battery/*.html
seed fuzz_system_info "" "$fixtures"/machine/system_info.json
seed fuzz_account "" "$fixtures"/machine/system_info.json "$fixtures"/machine/wmi_battery.json
for t in "${targets[@]}"; do
  mkdir -p "$build/seeds/$t"
  [ -d "fuzz/seeds/$t" ] && cp -f "fuzz/seeds/$t"/* "$build/seeds/$t"/ 2>/dev/null || true
done

share=$(( budget / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
printf '%-20s %12s %8s %8s\n' target executions seconds crashes
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  crashes="$build/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  before=$(find "$crashes" -type f | wc -l)
  log="$build/logs/$t.log"
  mkdir -p "$build/logs"
  start=$(date +%s)
  set +e
  "$build/fuzz/$t" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "$build/seeds/$t" >"$log" 2>&1
  rc=$?
  set -e
  seconds=$(( $(date +%s) - start ))
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  new=$(( $(find "$crashes" -type f | wc -l) - before ))
  if [ "$rc" -ne 0 ] && [ "$new" -eq 0 ]; then new=1; fi
  printf '%-20s %12s %8s %8s\n' "$t" "${execs:-?}" "$seconds" "$new"
  if [ "$new" -gt 0 ]; then
    failed=1
    echo "  $t crashed; log: $log" >&2
    grep -m5 -E 'ERROR|invariant broken|runtime error|SUMMARY' "$log" | sed 's/^/    /' >&2 || true
  fi
done
exit "$failed"

#!/usr/bin/env bash
# How long the test stages take, cold or warm, from a fresh clone of the committed tree:
#   ./scripts/build-figures.sh [--cold] [--keep DIR] STAGE...
# STAGE: linux (./scripts/test.sh), sanitize (--sanitize), fuzz (--fuzz 60), windows (--windows),
# or ci (.ci/run, which runs them all the way CI does).
# --cold points CCACHE_DIR at an empty folder first (the compiler cache of a fresh machine); without
# it the machine's own cache is used. --keep DIR clones into DIR and leaves it there (default: a
# temporary folder, removed afterwards).
# Prints per stage: wall time, processor time, exit status, compile steps per build folder, and the ten slowest
# steps of each build by ninja's own log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cold=0
keep=""
stages=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cold) cold=1 ;;
    --keep) keep=$2; shift ;;
    linux | sanitize | fuzz | windows | ci) stages+=("$1") ;;
    *) echo "usage: $0 [--cold] [--keep DIR] linux|sanitize|fuzz|windows|ci..." >&2; exit 2 ;;
  esac
  shift
done
[ ${#stages[@]} -gt 0 ] || stages=(linux)

work=${keep:-$(mktemp -d)}
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
clone="$work/clone"
rm -rf "$clone"
git clone -q "$root" "$clone"
if [ "$cold" = 1 ]; then
  export CCACHE_DIR="$work/ccache"
  rm -rf "$CCACHE_DIR"
  mkdir -p "$CCACHE_DIR"
fi
# The clone's own folder is its base, as test.sh sets it for a checkout.
unset CCACHE_BASEDIR

report="$work/figures.txt"
: > "$report"
say() { echo "$*" | tee -a "$report"; }
say "# $(date -u +%Y-%m-%dT%H:%MZ) $(git -C "$clone" rev-parse --short HEAD) $([ "$cold" = 1 ] && echo cold || echo warm) cache, $(nproc) cores"

for s in "${stages[@]}"; do
  case "$s" in
    linux) cmd=(./scripts/test.sh) ;;
    sanitize) cmd=(./scripts/test.sh --sanitize) ;;
    fuzz) cmd=(./scripts/test.sh --fuzz 60) ;;
    windows) cmd=(./scripts/test.sh --windows) ;;
    ci) cmd=(.ci/run) ;;
  esac
  rc=0
  # Wall time, and the processor time of everything the stage ran (user + system), which other
  # work on the machine hardly changes.
  (cd "$clone" && /usr/bin/time -f '%e %U %S' -o "$work/$s.time" "${cmd[@]}") > "$work/$s.log" 2>&1 ||
    rc=$?
  read -r wall user sys < <(tail -1 "$work/$s.time")
  say "$s: ${wall%.*} s wall, $(( ${user%.*} + ${sys%.*} )) s processor (exit $rc), log $work/$s.log"
done

# Each build folder's compile steps and its slowest steps (ninja's log: start and end in ms).
for log in "$clone"/build*/.ninja_log; do
  dir=$(basename "$(dirname "$log")")
  steps=$(awk 'NR > 1 && $4 ~ /\.o(bj)?$/' "$log" | wc -l)
  say "## $dir: $steps compile steps; slowest:"
  awk 'NR > 1 { printf "%8.1f s  %s\n", ($2 - $1) / 1000, $4 }' "$log" | sort -rn | head -10 |
    tee -a "$report"
done
[ "$cold" = 1 ] && say "ccache: $(du -sh "$CCACHE_DIR" | cut -f1) after the stages"
echo "figures: $report"

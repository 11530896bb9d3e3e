#!/usr/bin/env bash
# Compares the Linux benchmark with fio on the same target, interleaved, and prints the medians.
#   bench/fio_compare.sh [FILE] [RUNS]
# FILE (default /var/tmp/cv3_bench_target, 3 GiB, created when missing) is read with O_DIRECT by
# both. The benchmark reads 512 MiB sequentially in 4 MiB blocks and makes 100 random 4 KiB reads
# at 5 %, 50 % and 85 % of the target; fio is asked for the same reads at the same places.
# fio is a measuring tool only, not a dependency of the build. fio repeats its random offsets from
# run to run unless told otherwise (randrepeat), and repeated blocks come from the host's cache on a
# virtual disk; the benchmark draws new ones every run, so fio is asked to do the same.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-/var/tmp/cv3_bench_target}
runs=${2:-5}
bench=build/bench/linux_disk_bench
command -v fio >/dev/null || { echo "fio is not installed" >&2; exit 1; }
[ -x "$bench" ] || cmake --build build --target linux_disk_bench >&2
if [ ! -f "$target" ]; then
  dd if=/dev/urandom of="$target" bs=4M count=768 status=none
fi
size=$(stat -c %s "$target")
mib=$((1024 * 1024))

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

ours_seq=(); ours_lat=(); fio_seq=(); fio_lat=()
ours() {
  local out
  out=$("$bench" "$target" "$size")
  ours_seq+=("$(jq -r .overallAvgSpeedMbps <<<"$out")")
  ours_lat+=("$(jq -r .overallAvgLatencyMs <<<"$out")")
}
theirs() {
  seq_sum=0; lat_sum=0
  for fraction in 5 50 85; do
    offset=$(( size * fraction / 100 / 4096 * 4096 ))
    # Like the benchmark, the sequential pass stops at the end of the target.
    seq_bytes=$(( size - offset < 512 * mib ? size - offset : 512 * mib ))
    f=$(fio --name=seq --filename="$target" --readonly --direct=1 --ioengine=psync --rw=read \
          --bs=4M --offset="$offset" --size="$seq_bytes" --output-format=json)
    bw=$(jq '.jobs[0].read.bw_bytes' <<<"$f")
    window=$(( size - offset < 1024 * mib ? size - offset : 1024 * mib ))
    r=$(fio --name=rand --filename="$target" --readonly --direct=1 --ioengine=psync \
          --rw=randread --randrepeat=0 --bs=4k --offset="$offset" --size="$window" --number_ios=100 \
          --output-format=json)
    lat=$(jq '.jobs[0].read.clat_ns.mean' <<<"$r")
    seq_sum=$(awk -v a="$seq_sum" -v b="$bw" -v m="$mib" 'BEGIN {print a + b / m}')
    lat_sum=$(awk -v a="$lat_sum" -v b="$lat" 'BEGIN {print a + b / 1e6}')
  done
  fio_seq+=("$(awk -v s="$seq_sum" 'BEGIN {print s / 3}')")
  fio_lat+=("$(awk -v s="$lat_sum" 'BEGIN {print s / 3}')")
}
# Alternate who reads first: on a virtual disk the host's cache favours the second reader.
for run in $(seq "$runs"); do
  if [ $((run % 2)) = 1 ]; then ours; theirs; else theirs; ours; fi
done
ms=$(printf '%s\n' "${ours_seq[@]}" | median); fs=$(printf '%s\n' "${fio_seq[@]}" | median)
ml=$(printf '%s\n' "${ours_lat[@]}" | median); fl=$(printf '%s\n' "${fio_lat[@]}" | median)
echo "runs=$runs target=$target size=$size"
echo "each run: benchmark MB/s ${ours_seq[*]}; fio MB/s ${fio_seq[*]}"
echo "each run: benchmark ms ${ours_lat[*]}; fio ms ${fio_lat[*]}"
echo "sequential MB/s  benchmark=$ms fio=$fs ratio=$(awk -v a="$ms" -v b="$fs" 'BEGIN {printf "%.3f", a / b}')"
echo "random 4K ms     benchmark=$ml fio=$fl ratio=$(awk -v a="$ml" -v b="$fl" 'BEGIN {printf "%.3f", a / b}')"

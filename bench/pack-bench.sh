#!/usr/bin/env bash
# Packing throughput and compression ratio of onefile-pack on the ~200 MB
# mixed folder (bench/make_mixed_folder.py), next to the reference
# `tar -c | zstd -T0 --long=27` at the same level, in the same run.
# Usage: bench/pack-bench.sh [LEVEL ...]      (default: 3 9 15 19)
# Env: ONEFILE_BUILD (default build/), THREADS (default: all cores),
# REPEAT (default 3): each command runs that often and its fastest run
# counts, which keeps other load on the machine out of the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ONEFILE_BUILD:-$root/build}
pack=$build/host/pack/onefile-pack
stub=$build/win/launcher/launcher.exe
out=$root/bench/out
folder=$out/mixed
threads=${THREADS:-$(nproc)}
repeat=${REPEAT:-3}
levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(3 9 15 19)

mkdir -p "$out"
[ -d "$folder" ] || /usr/bin/python3 "$root/bench/make_mixed_folder.py" "$folder" >/dev/null
input=$(find "$folder" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
entry=$(cd "$folder" && find bin -type f | LC_ALL=C sort | head -1)

now() { date +%s.%N; }
# fastest COMMAND...: runs it $repeat times, prints the shortest wall time.
fastest() {
  local best= start seconds
  for _ in $(seq "$repeat"); do
    start=$(now)
    "$@"
    seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    best=$(awk -v a="$seconds" -v b="${best:-$seconds}" 'BEGIN { print (a < b ? a : b) }')
  done
  echo "$best"
}
reference() { tar -c -C "$folder" . | zstd -q -T"$threads" --long=27 -"$1" -c > "$out/reference.tar.zst"; }
# row NAME LEVEL SECONDS OUTPUT_FILE
row() {
  local size; size=$(stat -c %s "$4")
  awk -v n="$1" -v l="$2" -v t="$3" -v s="$size" -v i="$input" \
    'BEGIN { printf "| %-34s | %5s | %7.1f | %7.1f | %8.1f | %5.3f |\n", n, l, t, i / 1e6 / t, s / 1e6, i / s }'
}

echo "input: $((input / 1000000)) MB in $(find "$folder" -type f | wc -l) files, $threads threads, $(nproc) cores"
echo "| what                               | level | seconds |    MB/s | out (MB) | ratio |"
echo "|------------------------------------|------:|--------:|--------:|---------:|------:|"
for level in "${levels[@]}"; do
  seconds=$(fastest "$pack" -q --stub "$stub" --level "$level" --threads "$threads" -o "$out/ldm.exe" \
    "$folder" "$entry")
  row "onefile-pack" "$level" "$seconds" "$out/ldm.exe"
  seconds=$(fastest "$pack" -q --stub "$stub" --level "$level" --threads "$threads" --no-long-distance \
    -o "$out/plain.exe" "$folder" "$entry")
  row "onefile-pack --no-long-distance" "$level" "$seconds" "$out/plain.exe"
  seconds=$(fastest reference "$level")
  row "tar -c \| zstd -T0 --long=27" "$level" "$seconds" "$out/reference.tar.zst"
done

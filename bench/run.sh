#!/usr/bin/env bash
# Builds everything, then runs the benchmarks under Wine and writes
# bench/RESULTS.md. Options go to bench/bench.py (--help lists them).
# With --cache first, runs the cache mode's benchmarks instead
# (bench/cache_bench.py, writes bench/RESULTS-cache.md); with --windowed
# first, the windowed launcher's (bench/windowed_bench.py, writes
# bench/RESULTS-windowed.md); with --lifecycle first, the start and end
# against another build's stub (bench/lifecycle_bench.py --base-stub STUB,
# writes bench/RESULTS-lifecycle.md); with --linux first, the Linux
# launcher natively beside the floor (bench/linux_bench.py, writes
# bench/RESULTS-linux.md); with --frames first, a first start in frames
# against the launcher before them, on Linux and under Wine
# (bench/frames_bench.py --base BUILD, writes bench/RESULTS-frames.md).
# ONEFILE_BUILD picks the build folder (default: build/ in the checkout); the
# generated data sets go to $ONEFILE_BUILD/bench and are removed afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ONEFILE_BUILD=${ONEFILE_BUILD:-$root/build}
bash "$root/scripts/build.sh"

export WINEPREFIX="$ONEFILE_BUILD/wineprefix" WINEDEBUG=-all
# A warm wineserver for the whole run, so no figure pays for its start.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ "${1:-}" = "--cache" ]; then
  shift
  /usr/bin/python3 "$root/bench/cache_bench.py" "$@"
elif [ "${1:-}" = "--windowed" ]; then
  shift
  /usr/bin/python3 "$root/bench/windowed_bench.py" "$@"
elif [ "${1:-}" = "--linux" ]; then
  shift
  /usr/bin/python3 "$root/bench/linux_bench.py" "$@"
elif [ "${1:-}" = "--frames" ]; then
  shift
  /usr/bin/python3 "$root/bench/frames_bench.py" "$@"
elif [ "${1:-}" = "--lifecycle" ]; then
  shift
  /usr/bin/python3 "$root/bench/lifecycle_bench.py" "$@"
else
  /usr/bin/python3 "$root/bench/bench.py" "$@"
fi

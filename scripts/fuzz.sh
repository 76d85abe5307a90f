#!/usr/bin/env bash
# Builds the package format's, the launchers' core's and the packer's program readers' fuzz targets
# natively with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a
# bounded time from its seed corpus. Any finding (a crash, a sanitizer
# report, a failed check, a leak, a time-out) fails the run; the input that
# caused it is left in the fuzz folder of the build.
# FUZZ_SECONDS: how long each target runs (default 25).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ONEFILE_BUILD:-$root/build}/fuzz
seconds=${FUZZ_SECONDS:-25}
mkdir -p "$build"

flags=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Wall -Wextra -I "$root")
format_sources=("$root"/format/*.cpp)
common_sources=("$root"/launcher/common/*.cpp)
pack_support_sources=("$root"/pack/support/*.cpp)
status=0
# Each target as its test folder and name: the package format's, then the
# launchers' shared core's (built with the format and the core), then the
# packer's readers of the programs it is given (built with their folder of
# the packer and its support files).
for entry in tests/format/fuzz:record_stream tests/format/fuzz:cache_settings tests/format/fuzz:entry_settings \
             tests/format/fuzz:linux_sections tests/format/fuzz:elf_sections \
             tests/launcher/common/fuzz:template_scanner tests/launcher/common/fuzz:entry_expansion \
             tests/launcher/common/fuzz:frame_index \
             tests/pack/pe/fuzz:pe_resources tests/pack/elf/fuzz:elf_headers; do
  folder=${entry%%:*}
  target=${entry##*:}
  sources=("${format_sources[@]}")
  if [[ $folder == tests/launcher/common/* ]]; then
    sources+=("${common_sources[@]}")
  elif [[ $folder == tests/pack/* ]]; then
    reader=${folder#tests/pack/}
    sources=("$root/pack/${reader%/fuzz}"/*.cpp "${pack_support_sources[@]}")
  fi
  binary="$build/${target}_fuzz"
  clang++ "${flags[@]}" "${sources[@]}" "$root/$folder/${target}_fuzz.cpp" -o "$binary"
  # New inputs go to a corpus in the build folder; the seeds stay as they are.
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  if ! (cd "$build" && "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$corpus" "$root/$folder/seeds/$target" >"$build/$target.log" 2>&1); then
    echo "fuzz: $target found a fault; the end of $build/$target.log:"
    tail -n 40 "$build/$target.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/$target.log" | sed "s/^/fuzz: $target /"
  fi
done
exit $status

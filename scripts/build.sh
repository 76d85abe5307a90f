#!/usr/bin/env bash
# Installs what is missing, then builds the Windows side (launcher, test
# programs) and the host side (packer) and prepares the private Wine prefix.
# ONEFILE_BUILD picks the build folder (default: build/ in the checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ONEFILE_BUILD:-$root/build}
cache=${ONEFILE_CACHE:-$root/.cache}
jobs=$(nproc)

bash "$root/scripts/setup-deps.sh"
zstd_source="$cache/zstd-$(dpkg-query -W -f='${Version}' libzstd-dev)"

cmake -S "$root" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DZSTD_SOURCE_DIR="$zstd_source" -DWINE_PREFIX="$build/wineprefix" >/dev/null
cmake --build "$build/win" -j "$jobs"
cmake -S "$root" -B "$build/host" -DWINDOWS_BUILD_DIR="$build/win" >/dev/null
cmake --build "$build/host" -j "$jobs"
bash "$root/scripts/wine-prefix.sh" "$build/wineprefix"

#!/usr/bin/env bash
# Installs what is missing, then builds the Windows side (launcher, test
# programs), the Linux stubs (static, with musl: x86-64, and aarch64 with
# the cross compiler) and the host side (packer, the packed sample, the
# Linux test programs) and prepares the private Wine prefix. One line per
# step on standard output.
# ONEFILE_BUILD picks the build folder (default: build/ in the checkout).
# ONEFILE_TARGETS=linux builds only the Linux stubs and the host side (no
# mingw-w64, no Wine; the packer then makes Linux packages only, unless
# given a Windows stub).
# With --log FILE, what the tools print goes to FILE instead, and only the
# step lines are shown (with the end of FILE if a step fails).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ONEFILE_BUILD:-$root/build}
cache=${ONEFILE_CACHE:-$root/.cache}
jobs=$(nproc)

exec 3>&1
log=
if [ "${1:-}" = "--log" ]; then
  log=$2
  mkdir -p "$(dirname "$log")"
  exec >"$log" 2>&1
  trap 'status=$?; if [ $status -ne 0 ]; then echo "build: failed; the end of $log:" >&3; tail -n 40 "$log" >&3; fi' EXIT
fi
step() { echo "build: $*" >&3; }

step "checking the Debian packages and the zstd source the build needs"
bash "$root/scripts/setup-deps.sh"
zstd_source="$cache/zstd-$(dpkg-query -W -f='${Version}' libzstd-dev)"
pugixml_source="$cache/pugixml-$(dpkg-query -W -f='${Version}' libpugixml-dev)"

if [ "${ONEFILE_TARGETS:-all}" != linux ]; then
  step "configuring the Windows build in $build/win"
  cmake -S "$root" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DZSTD_SOURCE_DIR="$zstd_source" -DPUGIXML_SOURCE_DIR="$pugixml_source" -DWINE_PREFIX="$build/wineprefix" >/dev/null
  step "compiling zstd, the launcher and the Windows programs with mingw-w64"
  cmake --build "$build/win" -j "$jobs"
fi
step "configuring the Linux stub's build in $build/linux"
cmake -S "$root/launcher/linux" -B "$build/linux" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-musl.cmake" \
  -DZSTD_SOURCE_DIR="$zstd_source" >/dev/null
step "compiling zstd's decoder and the Linux stub with musl"
cmake --build "$build/linux" -j "$jobs"
step "configuring the aarch64 Linux stub's build in $build/linux-arm64"
cmake -S "$root/launcher/linux" -B "$build/linux-arm64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-musl-arm64.cmake" \
  -DZSTD_SOURCE_DIR="$zstd_source" >/dev/null
step "compiling zstd's decoder and the aarch64 Linux stub with the cross compiler and musl"
cmake --build "$build/linux-arm64" -j "$jobs"
step "configuring the host build in $build/host"
windows_dir=$build/win
[ "${ONEFILE_TARGETS:-all}" != linux ] || windows_dir=
cmake -S "$root" -B "$build/host" -DWINDOWS_BUILD_DIR="$windows_dir" -DLINUX_BUILD_DIR="$build/linux" \
  -DLINUX_ARM64_BUILD_DIR="$build/linux-arm64" \
  -DZSTD_SOURCE_DIR="$zstd_source" >/dev/null
step "compiling the packer and packing the sample"
cmake --build "$build/host" -j "$jobs"
if [ "${ONEFILE_TARGETS:-all}" != linux ]; then
  step "preparing the Wine prefix $build/wineprefix"
  bash "$root/scripts/wine-prefix.sh" "$build/wineprefix"
fi
step "done"

#!/usr/bin/env bash
# Checks that the C++ trees have no include circle, builds everything
# (installing what is missing) and runs every test: the Windows unit tests
# under Wine, the packer's and the package format's host tests, the Linux
# stub's tests (native, and the aarch64 stub's through qemu-aarch64), the
# format's fuzz targets, and the end-to-end tests that pack real programs
# and run them under Wine.
# ONEFILE_TARGETS=linux: everything but the Windows side (no mingw-w64, no
# Wine): the host tests, the Linux stub's tests and the fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ONEFILE_BUILD=${ONEFILE_BUILD:-$root/build}
status=0
# First, as they take a moment and need no build: the check (and its own
# tests); a circle fails the run, but the build and the tests still run.
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/scripts" || status=1
/usr/bin/python3 "$root/scripts/check_include_cycles.py" || status=1
bash "$root/scripts/build.sh"
# The arm64 packages run through qemu-aarch64 registered with binfmt_misc;
# without it their tests fail (ONEFILE_SKIP_ARM64=1 skips them).
bash "$root/scripts/setup-arm64-emulation.sh" || true

if [ "${ONEFILE_TARGETS:-all}" = linux ]; then
  ctest --test-dir "$ONEFILE_BUILD/host" --output-on-failure -j 2 || status=1
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/e2e_linux" "$@" || status=1
  bash "$root/scripts/fuzz.sh" || status=1
  exit $status
fi

export WINEPREFIX="$ONEFILE_BUILD/wineprefix" WINEDEBUG=-all
# One warm wineserver for the whole run; shut it down however the run ends,
# so nothing is left waiting.
wineserver -p 2>/dev/null || true  # already running is fine
# The first Wine program of a prefix starts its services, which keep that
# program's output open as long as the wineserver lives; start them here,
# with no output, so no test runner waits on them.
wine wineboot </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT

# Under load Wine now and then fails to start a process (a death test's
# child, say); a Windows test program that fails is run once more, so only
# a failure that repeats counts.
ctest --test-dir "$ONEFILE_BUILD/win" --output-on-failure -j 2 --repeat until-pass:2 || status=1
ctest --test-dir "$ONEFILE_BUILD/host" --output-on-failure -j 2 || status=1
# The Linux stub, run natively on the packages its tests write.
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/e2e_linux" || status=1
# The package format's parsers under libFuzzer and the sanitizers, for a
# bounded time each.
bash "$root/scripts/fuzz.sh" || status=1
# The same for the end-to-end tests: those that failed are run once more
# (pytest's --last-failed, from a cache in the build folder), and only a
# failure that repeats counts.
e2e_cache="$ONEFILE_BUILD/pytest-cache"
rm -rf "$e2e_cache"
if ! /usr/bin/python3 -m pytest -q -o cache_dir="$e2e_cache" "$root/tests/e2e" "$@"; then
  echo "test: running the end-to-end tests that failed once more"
  /usr/bin/python3 -m pytest -q -o cache_dir="$e2e_cache" --last-failed --last-failed-no-failures none \
    "$root/tests/e2e" "$@" || status=1
fi
exit $status

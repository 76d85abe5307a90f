#!/usr/bin/env bash
# The main job: build everything (installing what is missing), which packs
# the sample application into one .exe, and run it under Wine with a couple
# of arguments. With ONEFILE_TARGETS=linux: build the packer and the Linux
# stub only, pack the Linux sample (a script and its data) and run it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ONEFILE_BUILD=${ONEFILE_BUILD:-$root/build}
# The build packs the sample (samples/hello/package.cmake, with the CMake
# helper): its program, a data subfolder, a splash picture, an icon and
# version information.
bash "$root/scripts/build.sh" --log "$ONEFILE_BUILD/build.log"

if [ "${ONEFILE_TARGETS:-all}" = linux ]; then
  packed="$ONEFILE_BUILD/host/sample/hello-linux"
  mkdir -p "$(dirname "$packed")"
  "$ONEFILE_BUILD/host/pack/onefile-pack" -q -o "$packed" "$root/samples/hello-linux" hello.sh
  echo "packed: $packed ($(stat -c %s "$packed") bytes)"
  echo "running: hello-linux \"first argument\" second"
  set +e
  "$packed" "first argument" second
  status=$?
  set -e
  echo "exit status: $status"
  exit $status
fi

packed="$ONEFILE_BUILD/host/sample/hello-packed.exe"
echo "packed: $packed ($(stat -c %s "$packed") bytes)"

export WINEPREFIX="$ONEFILE_BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The splash needs a display; on a headless machine a virtual one stands in.
xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
  display=$(( 90 + RANDOM % 400 ))
  while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
fi
# Wine's own processes leave before the display does.
trap 'wineserver -k 2>/dev/null || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
wineserver -p 2>/dev/null || true  # already running is fine
# The first Wine program of a prefix starts its services, which keep that
# program's output open as long as the wineserver lives; start them here,
# with no output, so no test runner waits on them.
wine wineboot </dev/null >/dev/null 2>&1 || true

echo "running: wine hello-packed.exe \"first argument\" second"
set +e
wine "$packed" "first argument" second
status=$?
set -e
echo "exit status: $status"

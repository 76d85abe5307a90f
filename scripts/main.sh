#!/usr/bin/env bash
# The main job: build everything (installing what is missing), pack the
# sample application (a program, a data subfolder and a splash picture) into
# one .exe, and run it under Wine with a couple of arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ONEFILE_BUILD=${ONEFILE_BUILD:-$root/build}
bash "$root/scripts/build.sh" >/dev/null

sample="$ONEFILE_BUILD/sample"
rm -rf "$sample" && mkdir -p "$sample/app/data"
cp "$ONEFILE_BUILD/win/pack/sample/hello.exe" "$sample/app/"
cp "$root/pack/sample/data/greeting.txt" "$sample/app/data/"
python3 "$root/scripts/make_splash.py" "$sample/splash.png" 480 240
python3 "$root/scripts/make_splash.py" --icon "$sample/hello.ico"

"$ONEFILE_BUILD/host/pack/onefile-pack" --stub "$ONEFILE_BUILD/win/launcher/launcher.exe" \
  --splash "$sample/splash.png" --icon "$sample/hello.ico" \
  --company "Vorlix" --product "Onefile sample" --description "Sample packed application" \
  --file-version 1.0.0.0 \
  -o "$sample/hello-packed.exe" "$sample/app" hello.exe
echo "packed: $sample/hello-packed.exe ($(stat -c %s "$sample/hello-packed.exe") bytes)"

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
wine "$sample/hello-packed.exe" "first argument" second
status=$?
set -e
echo "exit status: $status"

#!/bin/sh
# Runs a command with DISPLAY set to a private Xvfb server of 1024 x 768 at
# 24 bits, which picks a free display number itself (-displayfd), and stops
# the server afterwards. Usage: with_xvfb.sh COMMAND [ARGUMENT...]
#
# With WINEPREFIX set, it first waits until that prefix has no Wine desktop
# process: Wine fixes a desktop's display driver when the desktop is made,
# so a desktop that a program without a display brought up lets no program
# make a window until it closes (a moment after its last program ends).
set -eu

prefix_of() {
  value=$(tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | sed -n 's/^WINEPREFIX=//p')
  case $value in
    /*) realpath -m "$value" ;;
    ?*) (cd "/proc/$1/cwd" 2>/dev/null && realpath -m "$value") ;;
  esac
}

desktop_running() {
  for pid in $(pgrep -f 'explorer.exe /desktop' || true); do
    [ "$(prefix_of "$pid")" = "$1" ] && return 0
  done
  return 1
}

if [ -n "${WINEPREFIX:-}" ]; then
  prefix=$(realpath -m "$WINEPREFIX")
  tries=0
  while desktop_running "$prefix"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
      echo "with_xvfb: the Wine desktop of $prefix is still running" >&2
      exit 1
    fi
    sleep 0.1
  done
fi

number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$number_file"' EXIT
tries=0
until [ -s "$number_file" ] && grep -q '^[0-9][0-9]*$' "$number_file"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "with_xvfb: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(cat "$number_file")"
export DISPLAY
status=0
"$@" || status=$?
exit "$status"

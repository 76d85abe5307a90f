#!/bin/sh
# Runs a command with DISPLAY set to a private Xvfb server of 1024 x 768 at
# 24 bits, which picks a free display number itself (-displayfd), and stops
# the server afterwards. Usage: with_xvfb.sh COMMAND [ARGUMENT...]
set -eu
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$number_file"' EXIT
tries=0
until [ -s "$number_file" ] && grep -q '^[0-9]*$' "$number_file"; do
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

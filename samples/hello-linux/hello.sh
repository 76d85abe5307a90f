#!/bin/sh
# The sample application the Linux main job packs: it shows what a packed
# program sees and exits with status 0.
here=$(dirname "$0")
echo "program: $0"
echo "arguments: $#"
for argument in "$@"; do
    echo "  [$argument]"
done
echo "launcher pid: ${VORLIX_ONEFILE_PARENT:-?}"
echo "package: ${VORLIX_ONEFILE_BINARY:-?}"
echo "greeting: $(cat "$here/data/greeting.txt")"

#!/usr/bin/env bash
# Lets this x86-64 kernel start aarch64 programs, for the arm64 end-to-end
# tests (tests/e2e_linux/test_linux_arm64.py): Debian's qemu-user-static
# registered with binfmt_misc as qemu-aarch64. Needs root (or sudo) for the
# mount and the registration; safe to run again. Exits 0 once an aarch64
# program can start, 1 (with one line) when it cannot: the arm64 tests then
# fail, unless ONEFILE_SKIP_ARM64=1 is set.
set -euo pipefail

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo -n "$@"; fi; }

binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-aarch64
# Debian's registration line, with the fix-binary flag (F): the kernel opens
# the emulator once, so it is found in any mount namespace or chroot.
rule=/usr/lib/binfmt.d/qemu-aarch64.conf

registered() { [ -f "$entry" ] && head -n 1 "$entry" | grep -qx enabled; }

if ! registered; then
  if [ ! -f "$rule" ]; then
    echo "arm64 emulation: $rule is missing: install qemu-user-static (scripts/setup-deps.sh)" >&2
    exit 1
  fi
  if [ ! -f "$binfmt/register" ]; then
    as_root mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  fi
  if [ -f "$entry" ]; then
    # Registered but switched off.
    echo 1 | as_root tee "$entry" >/dev/null 2>&1 || true
  elif command -v update-binfmts >/dev/null && as_root update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 &&
      registered; then
    :
  else
    grep -v '^#' "$rule" | head -n 1 | as_root tee "$binfmt/register" >/dev/null 2>&1 || true
  fi
fi
if ! registered; then
  echo "arm64 emulation: could not register qemu-aarch64 with binfmt_misc (root is needed to mount $binfmt" \
    "and write its register file)" >&2
  exit 1
fi
echo "arm64 emulation: qemu-aarch64 is registered with binfmt_misc"

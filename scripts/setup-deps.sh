#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, and
# fetches Debian's zstd source for the Windows launcher's and the Linux
# stub's builds.  Safe to run again:
# it installs only what is missing and reuses an already unpacked source.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${ONEFILE_CACHE:-$here/.cache}

# ONEFILE_TARGETS=linux: only what the packer and the Linux launcher need
# (no mingw-w64, no Wine); unset or "all": everything.
targets=${ONEFILE_TARGETS:-all}
case "$targets" in
  all|linux) ;;
  *) echo "setup: ONEFILE_TARGETS is 'all' or 'linux', not '$targets'" >&2; exit 2 ;;
esac

packages=(
  cmake make g++ pkg-config dpkg-dev binutils
  libzstd-dev zstd googletest libgtest-dev
  libpugixml-dev
  python3 python3-pytest
  clang libclang-rt-dev
  musl-tools
  gcc-aarch64-linux-gnu g++-aarch64-linux-gnu musl-dev:arm64
  qemu-user-static binfmt-support
)
if [ "$targets" = all ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
    wine wine64 xvfb x11-apps imagemagick
    osslsigncode openssl
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

updated=0
# The aarch64 stub links Debian's musl for arm64, a package of the foreign
# architecture (multiarch); apt knows of it only once the architecture is
# added.
if [[ " ${missing[*]} " == *":arm64 "* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "setup: adding the arm64 architecture to dpkg (for musl-dev:arm64)"
  as_root dpkg --add-architecture arm64
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian's sources the Windows build compiles with mingw-w64, each the same
# version as its -dev package: zstd for the launcher and the packer, and
# pugixml (the packer's manifest reader) when the Windows side is built.
# Several builds may run this at once: one lock for all fetches, and a
# folder counts as complete only once its .debian-version is written.
mkdir -p "$cache"
exec 9>"$cache/.fetch.lock"
flock 9

# fetch_source NAME SOURCE DEV: Debian's source package SOURCE, at the
# version of the installed DEV, unpacked into $cache/NAME-<version>.
fetch_source() {
  local name=$1 source=$2 dev=$3
  local version src_dir
  version=$(dpkg-query -W -f='${Version}' "$dev")
  src_dir="$cache/$name-$version"
  [ ! -f "$src_dir/.debian-version" ] || return 0
  # A deb-src entry made from the machine's own Debian entry, so no mirror
  # name is ever written here.
  src_list=/etc/apt/sources.list.d/onefile-deb-src.sources
  if [ ! -f "$src_list" ] && [ ! -f "${src_list%.sources}.list" ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$src_list" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | as_root tee "${src_list%.sources}.list" >/dev/null
    fi
    updated=0
  fi
  [ "$updated" = 1 ] || as_root apt-get update -qq
  updated=1
  local work
  work=$(mktemp -d "$cache/tmp.XXXXXX")
  # The exact Debian revision first; when the archive no longer serves it
  # (security uploads are sometimes missing from the mirror's source pool),
  # the newest other revision of the same upstream release.
  local upstream=${version%-*}
  local candidates
  candidates=$(apt-cache showsrc "$source" | sed -n 's/^Version: //p' | sort -rV | grep -Fx -v "$version" | grep "^${upstream}-" || true)
  local fetched=
  for v in "$version" $candidates; do
    if (cd "$work" && apt-get source -qq --download-only "$source=$v" >/dev/null 2>&1); then fetched=$v; break; fi
    rm -rf "${work:?}"/*
  done
  [ -n "$fetched" ] || { echo "setup: could not fetch Debian's $name source for $version" >&2; exit 1; }
  (cd "$work" && dpkg-source -x ./*.dsc src >/dev/null 2>&1)
  echo "$fetched" > "$work/src/.debian-version"
  # Whatever an interrupted run left is moved aside before the new tree
  # takes its place.
  [ ! -e "$src_dir" ] || mv "$src_dir" "$work/stale"
  mv "$work/src" "$src_dir"
  rm -rf "$work"
  echo "setup: $name source $fetched in $src_dir"
}

fetch_source zstd libzstd libzstd-dev
if [ "$targets" = all ]; then
  fetch_source pugixml pugixml libpugixml-dev
fi

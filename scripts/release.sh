#!/usr/bin/env bash
# Builds (as scripts/build.sh does) and makes the release bundles:
#   dist/onefile-<version>-linux-x86_64.tar.gz   onefile-pack, onefile-pe,
#       both stubs (launcher.exe, launcher-windowed.exe) in share/onefile/,
#       with the Linux stubs (launcher-linux, launcher-linux-arm64) when
#       the build made them,
#       the CMake helper, README and licences
#   dist/onefile-<version>-windows-x86_64.zip    the same from the Windows
#       build: the .exe tools with both stubs beside them, and the Linux
#       stubs when the build made them
# Each unpacks to one folder named like the bundle. The same build gives the
# same bytes: fixed file times (SOURCE_DATE_EPOCH, else the last commit's
# time), owner 0, sorted names, no time stamp in the gzip header.
# ONEFILE_BUILD picks the build folder, ONEFILE_DIST the output folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ONEFILE_BUILD:-$root/build}
dist=${ONEFILE_DIST:-$root/dist}
export ONEFILE_BUILD=$build

bash "$root/scripts/build.sh" --log "$build/release-build.log"

version=$("$build/host/pack/onefile-pack" --version | awk '{print $2}')
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
linux=onefile-$version-linux-x86_64
windows=onefile-$version-windows-x86_64

stage=$(mktemp -d "${TMPDIR:-/tmp}/onefile-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT
echo "release: installing both builds into $stage"
cmake --install "$build/host" --prefix "$stage/$linux" --strip >/dev/null
# The Windows tools are linked stripped: strip would put its own time stamp
# into their PE headers.
cmake --install "$build/win" --prefix "$stage/$windows" >/dev/null
# The Windows packer makes Linux packages too: their stub goes beside it,
# where it looks first.
tools=$(dirname "$(find "$stage/$windows" -name onefile-pack.exe | head -n 1)")
for stub in "$build/linux/launcher-linux" "$build/linux-arm64/launcher-linux-arm64"; do
  [ ! -f "$stub" ] || install -m 0755 "$stub" "$tools/$(basename "$stub")"
done
# Modes as a fresh checkout would have them, whatever the umask.
chmod -R u=rwX,go=rX "$stage"

mkdir -p "$dist"
echo "release: writing $dist/$linux.tar.gz"
tar -C "$stage" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
  -cf - "$linux" | gzip -9 -n > "$dist/$linux.tar.gz.part"
mv "$dist/$linux.tar.gz.part" "$dist/$linux.tar.gz"

echo "release: writing $dist/$windows.zip"
python3 - "$stage" "$windows" "$epoch" "$dist/$windows.zip.part" <<'PY'
import os, sys, time, zipfile
stage, top, epoch, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
# Zip times are local date and time fields from 1980 on, two-second steps.
stamp = time.gmtime(max(epoch, 315532800))[:6]
paths = []
for folder, dirs, files in os.walk(os.path.join(stage, top)):
    for name in dirs + files:
        paths.append(os.path.relpath(os.path.join(folder, name), stage))
paths.append(top)
with zipfile.ZipFile(out, "w") as bundle:
    for path in sorted(paths):
        full = os.path.join(stage, path)
        is_dir = os.path.isdir(full)
        info = zipfile.ZipInfo(path.replace(os.sep, "/") + ("/" if is_dir else ""), stamp)
        info.create_system = 3  # Unix, so the modes below are read
        info.external_attr = ((0o40755 if is_dir else 0o100644 | (os.stat(full).st_mode & 0o111)) << 16) | (0x10 if is_dir else 0)
        if is_dir:
            bundle.writestr(info, b"")
        else:
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(full, "rb") as f:
                bundle.writestr(info, f.read(), compresslevel=9)
PY
mv "$dist/$windows.zip.part" "$dist/$windows.zip"
ls -l "$dist/$linux.tar.gz" "$dist/$windows.zip" | awk '{print "release: " $NF " (" $5 " bytes)"}'

#!/usr/bin/env bash
# Creates the private Wine prefix the tests and the main job run in (never
# ~/.wine), and brings an existing one up to date. Usage: wine-prefix.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
marker="$prefix/.onefile-ready"
revision=2
[ "$(cat "$marker" 2>/dev/null)" = "$revision" ] && exit 0

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installers: nothing here needs them, and there is no
# network to fetch them from.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
if [ ! -f "$prefix/system.reg" ]; then
  echo "wine-prefix: creating $prefix"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi

# The PNG decoder class id Windows 8 and later register; Wine 8 lacks it, and
# its own windowscodecs.dll provides the decoder.
key='HKLM\Software\Classes\CLSID\{E018945B-AA86-4008-9BD4-6777A1E40C11}'
wine reg add "$key" /ve /d "WIC PNG Decoder" /f >/dev/null 2>&1
wine reg add "$key\\InprocServer32" /ve /d 'C:\windows\system32\windowscodecs.dll' /f >/dev/null 2>&1
wine reg add "$key\\InprocServer32" /v ThreadingModel /d Both /f >/dev/null 2>&1
# A crashing program just ends, as on a machine without a debugger: Wine's
# automatic winedbg would otherwise sit waiting without a display.
wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 || true
# No waiting for the wineserver here: one kept alive with -p never exits,
# and it holds (and later saves) the registry changes either way.
echo "$revision" > "$marker"

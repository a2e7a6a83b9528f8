#!/usr/bin/env bash
# Runs a Windows test program under wine64 with a prefix inside the build tree.
# The program's exit code is the verdict.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/win64/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER=/usr/lib/wine/wine64
exec /usr/lib/wine/wine64 "$@"

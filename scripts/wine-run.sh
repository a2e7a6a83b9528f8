#!/usr/bin/env bash
# Runs a Windows test program under wine64 with a prefix inside the build tree.
# The program's exit code is the verdict.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/win64/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER=/usr/lib/wine/wine64
# Wine's background services must not be started by the test itself: they would inherit
# its output pipes and a caller such as ctest would wait for them for ever. Start them
# detached first (this also creates the prefix on first use), and keep the server alive.
/usr/lib/wine/wineserver64 -p 600 2>/dev/null || true
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
exec /usr/lib/wine/wine64 "$@"

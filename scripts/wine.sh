#!/usr/bin/env bash
# Runs a Windows program under Debian's Wine, headless and quiet:
#   scripts/wine.sh PREFIX program.exe [arguments...]
# PREFIX is a Wine prefix of the build's own (made on first use, under a
# lock so that parallel tests wait for one another instead of racing). No
# display is used, Wine's own messages are off, and the program's standard
# streams pass through as bytes (the program writes UTF-8).
set -euo pipefail
prefix=$(realpath -m "$1")
shift
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
export LC_ALL=C.UTF-8 WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
unset WAYLAND_DISPLAY
if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      "$WINE" wineboot --init >/dev/null 2>&1 || true
      "$(dirname "$WINE")/wineserver" -w 2>/dev/null || true
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$WINE" "$@"

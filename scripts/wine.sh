#!/usr/bin/env bash
# Runs a Windows program under Debian's Wine, headless and quiet:
#   scripts/wine.sh PREFIX program.exe [arguments...]
# KORVALIS_WINE_LOCALE=ru_RU.UTF-8 runs it in that locale, as a Windows of
# that language (system messages, code pages): the locale is compiled once
# beside the prefix (PREFIX.locale), since the machine may have none but C;
# a prefix should keep to one locale.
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
if [ -n "${KORVALIS_WINE_LOCALE:-}" ]; then
  locales=$prefix.locale
  mkdir -p "$locales"
  (
    flock 9
    [ -d "$locales/$KORVALIS_WINE_LOCALE" ] ||
      localedef -i "${KORVALIS_WINE_LOCALE%%.*}" -f "${KORVALIS_WINE_LOCALE#*.}" "$locales/$KORVALIS_WINE_LOCALE" 2>/dev/null ||
      [ -d "$locales/$KORVALIS_WINE_LOCALE" ]
  ) 9>"$locales.lock"
  # Handed to Wine alone: this shell has no such locale to switch to.
  exec env LOCPATH="$locales" LC_ALL="$KORVALIS_WINE_LOCALE" "$WINE" "$@"
fi
exec "$WINE" "$@"

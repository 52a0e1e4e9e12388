#!/usr/bin/env bash
# korvalis.exe under Wine, run as a user would; the Linux build of the same
# sources is the reference. One case per call:
#   e2e.sh index-demo | index-corpus | export | serve | doctor | mcp | swap
# ctest (tests/windows/CMakeLists.txt) sets the environment:
#   KORVALIS_WINE      scripts/wine.sh       KORVALIS_WINE_PREFIX  the build's Wine prefix
#   KORVALIS_WIN_EXE   korvalis.exe          KORVALIS_LINUX_EXE    the Linux korvalis
#   KORVALIS_CHILD     child.exe             KORVALIS_FAKE_1CV8    the platform's stand-in, 1cv8.exe
#   KORVALIS_SOURCE    the source tree       KORVALIS_LINUX_BUILD  the Linux build folder
# Every installation lives in a folder whose name has Cyrillic letters and a
# blank, so wide paths and quoting are exercised on every run. Exit code 77
# means the case was skipped (no corpus).
set -euo pipefail
case_name=$1
here=$(cd "$(dirname "$0")" && pwd)

win() { "$KORVALIS_WINE" "$KORVALIS_WINE_PREFIX" "$@"; }
# The Windows form of a Linux path (Wine's drive Z: is the Linux root).
winpath() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }
# A JSON string.
json() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1], ensure_ascii=False))' "$1"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo="$KORVALIS_SOURCE/examples/demo"

# install DIR SOURCE [EXTRA JSON MEMBERS]: settings.json in DIR with the
# source folder SOURCE (written as the system that reads it wants).
install() {
  mkdir -p "$1"
  printf '{"data_dir": "data", "source_dir": %s, "ai_url": "http://127.0.0.1:9", "port": %s%s}\n' \
    "$(json "$2")" "${PORT:-18767}" "${3:+, $3}" > "$1/settings.json"
}

# index_both SOURCE: the Linux and the Windows build index SOURCE with
# --skip-dump into $work/lin and "$work/Установка win"; then the same rows.
index_both() {
  local src=$1
  lin="$work/lin" winst="$work/Установка win"
  install "$lin" "$src"
  install "$winst" "$(winpath "$src")"
  KORVALIS_SETTINGS="$lin/settings.json" "$KORVALIS_LINUX_EXE" index --skip-dump > "$work/lin.log"
  KORVALIS_SETTINGS="$(winpath "$winst/settings.json")" win "$KORVALIS_WIN_EXE" index --skip-dump > "$work/win.log" ||
    { cat "$work/win.log"; fail "index under Wine"; }
  cat "$work/win.log"
  python3 "$here/same_rows.py" "$lin/data" "$winst/data"
}

case "$case_name" in
  index-demo)
    cp -r "$demo" "$work/Выгрузка демо"
    index_both "$work/Выгрузка демо"
    ;;
  index-corpus)
    corpus=/tmp/korvalis-corpus/ssl31
    [ -f "$corpus/Configuration.xml" ] || { echo "no corpus at $corpus"; exit 77; }
    index_both "$corpus"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac

#!/usr/bin/env bash
# Times `korvalis.exe index --skip-dump` under Wine against the Linux build's
# `korvalis index --skip-dump` on the same export, run after run in turn.
#   bench/windows.sh [EXPORT] [RUNS]
# Needs `make windows` (WINDOWS_BUILD, default build-windows) and the Linux
# build (BUILD). Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is
# unpacked into a temporary folder. Each run is one whole command, Wine's
# start included; the Wine prefix is made before the first timed run.
# Prints the medians and their ratio, and each step's share on Windows.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
exe="$windows_build/korvalis.exe"
[ -f "$exe" ] || { echo "нет $exe: сначала make windows" >&2; exit 1; }
export_dir=$(export_or_corpus "${1:-}")
export_dir=$(cd "$export_dir" && pwd)
windows_pair "$export_dir"
"${wine[@]}" "$exe" --help > /dev/null  # the prefix, made once

timed() { /usr/bin/time -v -o "$work/t.txt" "$@" > "$work/out.txt"; seconds "$work/t.txt"; }
: > "$work/lin.txt"; : > "$work/win.txt"
for i in $(seq "$runs"); do
  rm -rf "$work/lin/data" "$work/win/data"
  KORVALIS_SETTINGS="$work/lin/settings.json" timed "$build/korvalis" index --skip-dump >> "$work/lin.txt"
  KORVALIS_SETTINGS="$(winpath "$work/win/settings.json")" timed "${wine[@]}" "$exe" index --skip-dump >> "$work/win.txt"
done
steps=$(awk '/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] / {split($1, t, ":"); s = t[1]*3600 + t[2]*60 + t[3];
             if (name != "") printf "%s %d с; ", name, s - last; name = $2 " " $3; last = s}' "$work/out.txt")

l=$(median < "$work/lin.txt"); w=$(median < "$work/win.txt")
echo "экспорт:                          $export_dir, прогонов: $runs"
echo "Linux, korvalis index --skip-dump: медиана $l с (все: $(tr '\n' ' ' < "$work/lin.txt"))"
echo "Wine, korvalis.exe index --skip-dump: медиана $w с (все: $(tr '\n' ' ' < "$work/win.txt"))"
awk -v l="$l" -v w="$w" 'BEGIN { printf "отношение Windows/Linux:          x%.2f (цель: не больше x2)\n", w / l }'
echo "шаги последнего прогона под Wine: $steps"

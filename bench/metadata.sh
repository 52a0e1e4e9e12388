#!/usr/bin/env bash
# Times `korvalis __metadata` on an export against libxml2 alone parsing the
# same files (`xmllint --noout` over the direct *.xml files of the direct
# subfolders, the files the builder reads).
#   bench/metadata.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Prints the median time of each, the ratio, objects per
# second and the builder's peak memory.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
command -v xmllint > /dev/null || { echo "нет xmllint (пакет libxml2-utils)"; exit 1; }
export_dir=$(export_or_corpus "${1:-}")


find "$export_dir" -mindepth 2 -maxdepth 2 -type f -name '*.xml' -print0 > "$work/files.lst"
files=$(tr -cd '\0' < "$work/files.lst" | wc -c)

: > "$work/k.txt"; : > "$work/r.txt"; : > "$work/mem.txt"
for i in $(seq "$runs"); do
  rm -f "$work/metadata.sqlite3"
  /usr/bin/time -v -o "$work/time.txt" "$build/korvalis" __metadata --source "$export_dir" \
    --out "$work/metadata.sqlite3" > "$work/out.txt"
  seconds "$work/time.txt" >> "$work/k.txt"
  peak_kb "$work/time.txt" >> "$work/mem.txt"
  /usr/bin/time -v -o "$work/time.txt" xargs -0 xmllint --noout < "$work/files.lst"
  seconds "$work/time.txt" >> "$work/r.txt"
done

objects=$(sed -n 's/^Объектов: \([0-9]*\).*/\1/p' "$work/out.txt")
k=$(median < "$work/k.txt"); r=$(median < "$work/r.txt"); mem=$(median < "$work/mem.txt")
echo "экспорт:             $export_dir ($files XML-файлов, $objects объектов), прогонов: $runs"
echo "$(head -1 "$work/out.txt")"
echo "korvalis __metadata: медиана $k с ($(tr '\n' ' ' < "$work/k.txt")с)"
echo "xmllint --noout:     медиана $r с ($(tr '\n' ' ' < "$work/r.txt")с)"
echo "отношение:           $(awk -v a="$k" -v b="$r" 'BEGIN {printf "%.2f", a/b}')"
echo "объектов в секунду:  $(awk -v m="$objects" -v a="$k" 'BEGIN {printf "%.0f", m/a}')"
echo "пиковая память:      $(awk -v m="$mem" 'BEGIN {printf "%.1f МБ", m/1024}')"

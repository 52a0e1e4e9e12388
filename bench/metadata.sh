#!/usr/bin/env bash
# Times `korvalis __metadata` on an export against libxml2 alone parsing the
# same files (`xmllint --noout` over the direct *.xml files of the direct
# subfolders, the files the builder reads).
#   bench/metadata.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Prints the median time of each, the ratio, objects per
# second and the builder's peak memory.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD:-$here/build}"
runs="${2:-5}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v xmllint > /dev/null || { echo "нет xmllint (пакет libxml2-utils)"; exit 1; }

export_dir="${1:-}"
if [ -z "$export_dir" ]; then
  archive="$here/../shared/corpus/ssl31.tar.xz"
  [ -f "$archive" ] || { echo "нет $archive: укажите папку выгрузки"; exit 1; }
  tar -xJf "$archive" -C "$work"
  export_dir="$work/ssl31"
fi

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
seconds() { awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(k=1;k<=n;k++) s=s*60+p[k]; print s}' "$1"; }

find "$export_dir" -mindepth 2 -maxdepth 2 -type f -name '*.xml' -print0 > "$work/files.lst"
files=$(tr -cd '\0' < "$work/files.lst" | wc -c)

: > "$work/k.txt"; : > "$work/r.txt"; : > "$work/mem.txt"
for i in $(seq "$runs"); do
  rm -f "$work/metadata.sqlite3"
  /usr/bin/time -v -o "$work/time.txt" "$build/korvalis" __metadata --source "$export_dir" \
    --out "$work/metadata.sqlite3" > "$work/out.txt"
  seconds "$work/time.txt" >> "$work/k.txt"
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt" >> "$work/mem.txt"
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

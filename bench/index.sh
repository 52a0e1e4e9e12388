#!/usr/bin/env bash
# Times `korvalis __indexer index` on an export against the same rows
# inserted through SQLite alone.
#   bench/index.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Prints the median time of each, the ratio, modules per
# second and the indexer's peak memory.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD:-$here/build}"
runs="${2:-5}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export_dir="${1:-}"
if [ -z "$export_dir" ]; then
  archive="$here/../shared/corpus/ssl31.tar.xz"
  [ -f "$archive" ] || { echo "нет $archive: укажите папку выгрузки"; exit 1; }
  tar -xJf "$archive" -C "$work"
  export_dir="$work/ssl31"
fi

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

: > "$work/k.txt"; : > "$work/r.txt"; : > "$work/mem.txt"
for i in $(seq "$runs"); do
  rm -f "$work/index.sqlite3"*
  /usr/bin/time -v -o "$work/time.txt" "$build/korvalis" __indexer index --root "$export_dir" \
    --db "$work/index.sqlite3" > "$work/out.txt"
  awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(k=1;k<=n;k++) s=s*60+p[k]; print s}' \
    "$work/time.txt" >> "$work/k.txt"
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt" >> "$work/mem.txt"
  "$build/bench/korvalis_bench_insert" "$work/index.sqlite3" "$work/reference.sqlite3" >> "$work/r.txt"
done

modules=$(sed -n 's/^BSL модулей: \([0-9]*\).*/\1/p' "$work/out.txt")
k=$(median < "$work/k.txt"); r=$(median < "$work/r.txt"); mem=$(median < "$work/mem.txt")
echo "экспорт:            $export_dir ($modules модулей), прогонов: $runs"
echo "korvalis index:     медиана $k с ($(tr '\n' ' ' < "$work/k.txt")с)"
echo "только SQLite:      медиана $r с ($(tr '\n' ' ' < "$work/r.txt")с)"
echo "отношение:          $(awk -v a="$k" -v b="$r" 'BEGIN {printf "%.2f", a/b}')"
echo "модулей в секунду:  $(awk -v m="$modules" -v a="$k" 'BEGIN {printf "%.0f", m/a}')"
echo "пиковая память:     $(awk -v m="$mem" 'BEGIN {printf "%.1f МБ", m/1024}')"

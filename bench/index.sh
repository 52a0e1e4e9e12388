#!/usr/bin/env bash
# Times `korvalis __indexer index` on an export against the same rows
# inserted through SQLite alone.
#   bench/index.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Prints the median time of each, the ratio, modules per
# second and the indexer's peak memory.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
export_dir=$(export_or_corpus "${1:-}")


: > "$work/k.txt"; : > "$work/r.txt"; : > "$work/mem.txt"
for i in $(seq "$runs"); do
  rm -f "$work/index.sqlite3"*
  /usr/bin/time -v -o "$work/time.txt" "$build/korvalis" __indexer index --root "$export_dir" \
    --db "$work/index.sqlite3" > "$work/out.txt"
  seconds "$work/time.txt" >> "$work/k.txt"
  peak_kb "$work/time.txt" >> "$work/mem.txt"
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

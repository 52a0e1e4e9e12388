#!/usr/bin/env bash
# Times `korvalis __dependencies` (the reference-map build) on an export
# against `korvalis __indexer index` on the same export.
#   bench/dependencies.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Prints the median time of each, the ratio, modules per
# second and the peak memory of each.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
export_dir=$(export_or_corpus "${1:-}")


: > "$work/d.txt"; : > "$work/dmem.txt"; : > "$work/i.txt"; : > "$work/imem.txt"
for i in $(seq "$runs"); do
  rm -f "$work/dependencies.sqlite3"* "$work/index.sqlite3"*
  /usr/bin/time -v -o "$work/time.txt" "$build/korvalis" __dependencies --source "$export_dir" \
    --out "$work/dependencies.sqlite3" > "$work/out.txt"
  seconds "$work/time.txt" >> "$work/d.txt"; peak_kb "$work/time.txt" >> "$work/dmem.txt"
  /usr/bin/time -v -o "$work/time.txt" "$build/korvalis" __indexer index --root "$export_dir" \
    --db "$work/index.sqlite3" > /dev/null
  seconds "$work/time.txt" >> "$work/i.txt"; peak_kb "$work/time.txt" >> "$work/imem.txt"
done

modules=$(sed -n 's/^Обработано BSL: \([0-9]*\);.*/\1/p' "$work/out.txt")
refs=$(sed -n 's/^.*ссылок на объекты: \([0-9]*\);.*/\1/p' "$work/out.txt")
d=$(median < "$work/d.txt"); i=$(median < "$work/i.txt")
dmem=$(median < "$work/dmem.txt"); imem=$(median < "$work/imem.txt")
echo "экспорт:              $export_dir ($modules модулей, $refs ссылок), прогонов: $runs"
echo "korvalis dependencies: медиана $d с ($(tr '\n' ' ' < "$work/d.txt")с)"
echo "korvalis index:        медиана $i с ($(tr '\n' ' ' < "$work/i.txt")с)"
echo "отношение к index:     $(awk -v a="$d" -v b="$i" 'BEGIN {printf "%.2f", a/b}')"
echo "модулей в секунду:     $(awk -v m="$modules" -v a="$d" 'BEGIN {printf "%.0f", (a > 0) ? m/a : 0}')"
echo "пиковая память:        $(awk -v m="$dmem" 'BEGIN {printf "%.1f МБ", m/1024}') (index: $(awk -v m="$imem" 'BEGIN {printf "%.1f МБ", m/1024}'))"

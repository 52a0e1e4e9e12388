#!/usr/bin/env bash
# Times `korvalis __indexer index` on an export against its floors: the same
# rows written into a fresh file through SQLite alone (every row of every
# table the build wrote, read back from its file: bench/insert_reference.cpp).
#   bench/index.sh [EXPORT] [RUNS]
#   BEFORE=DIR bench/index.sh ...   also the build folder DIR of an earlier
#                                   revision, run in turn with this one
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Prints the median time of each, the ratios (the median of
# the ratios of each round's pair against an earlier build), modules per
# second and the indexer's peak memory. The floors:
#   SQLite alone          the full-text table filled by SQLite itself from the
#                         modules' rows (one writer tokenising every text)
#   rows alone            every row copied, the full-text table's shadow rows
#                         too: the writing and nothing else
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
export_dir=$(export_or_corpus "${1:-}")
before="${BEFORE:-}"

# timed KORVALIS: seconds of one build into $work/index.sqlite3, its peak
# memory appended to $work/mem-KORVALIS-tag.
timed() {
  rm -f "$work/index.sqlite3"*
  /usr/bin/time -v -o "$work/time.txt" "$1" __indexer index --root "$export_dir" --db "$work/index.sqlite3" > "$work/out.txt"
  peak_kb "$work/time.txt" >> "$2"
  seconds "$work/time.txt"
}

: > "$work/k.txt"; : > "$work/b.txt"; : > "$work/ratio.txt"; : > "$work/r.txt"; : > "$work/c.txt"
: > "$work/mem.txt"; : > "$work/mem-before.txt"
for i in $(seq "$runs"); do
  if [ -n "$before" ]; then
    b=$(timed "$before/korvalis" "$work/mem-before.txt")
    echo "$b" >> "$work/b.txt"
  fi
  k=$(timed "$build/korvalis" "$work/mem.txt")
  echo "$k" >> "$work/k.txt"
  [ -z "$before" ] || awk -v a="$k" -v b="$b" 'BEGIN {print a / b}' >> "$work/ratio.txt"
  "$build/bench/korvalis_bench_insert" "$work/index.sqlite3" "$work/reference.sqlite3" >> "$work/r.txt"
  "$build/bench/korvalis_bench_insert" --copy-full-text "$work/index.sqlite3" "$work/reference.sqlite3" >> "$work/c.txt"
done

list() { tr '\n' ' ' < "$1"; }
modules=$(sed -n 's/^BSL модулей: \([0-9]*\).*/\1/p' "$work/out.txt")
k=$(median < "$work/k.txt"); r=$(median < "$work/r.txt"); c=$(median < "$work/c.txt"); mem=$(median < "$work/mem.txt")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a/b}'; }
echo "экспорт:                 $export_dir ($modules модулей), прогонов: $runs"
echo "korvalis index:          медиана $k с ($(list "$work/k.txt")с)"
if [ -n "$before" ]; then
  b=$(median < "$work/b.txt")
  echo "до изменений ($before): медиана $b с ($(list "$work/b.txt")с)"
  echo "отношение к прежнему:    $(median < "$work/ratio.txt" | awk '{printf "%.2f", $1}') (медиана отношений пар)"
fi
echo "пол, только SQLite:      медиана $r с ($(list "$work/r.txt")с), отношение $(ratio "$k" "$r")"
echo "пол, одни строки:        медиана $c с ($(list "$work/c.txt")с), отношение $(ratio "$k" "$c")"
echo "модулей в секунду:       $(awk -v m="$modules" -v a="$k" 'BEGIN {printf "%.0f", m/a}')"
echo "пиковая память:          $(awk -v m="$mem" 'BEGIN {printf "%.1f МБ", m/1024}')"
[ -z "$before" ] || echo "пиковая память прежней:  $(median < "$work/mem-before.txt" | awk '{printf "%.1f МБ", $1/1024}')"

#!/usr/bin/env bash
# Times `korvalis index --skip-dump` (the whole rebuild) against the three
# components run by hand one after another on the same export.
#   bench/rebuild.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Prints medians, the ratio, each step's share and the
# peak memory of the rebuild.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
export_dir=$(export_or_corpus "${1:-}")
export_dir=$(cd "$export_dir" && pwd)

inst="$work/inst"
mkdir -p "$inst/app" "$inst/data"
cp "$build/korvalis" "$inst/app/korvalis"
printf '{"data_dir": "data", "source_dir": "%s", "onec": {"mode": "manual"}}' "$export_dir" > "$inst/settings.json"
k="$inst/app/korvalis"

timed() { /usr/bin/time -v -o "$work/t.txt" "$@" > /dev/null; seconds "$work/t.txt"; }

: > "$work/rebuild.txt"; : > "$work/mem.txt"; : > "$work/i.txt"; : > "$work/d.txt"; : > "$work/m.txt"; : > "$work/hand.txt"
for i in $(seq "$runs"); do
  rm -rf "$inst/data"/*
  (cd "$inst" && timed "$k" index --skip-dump) >> "$work/rebuild.txt"
  peak_kb "$work/t.txt" >> "$work/mem.txt"

  rm -rf "$work/hand" && mkdir -p "$work/hand"
  a=$(timed "$k" __indexer index --root "$export_dir" --db "$work/hand/index.sqlite3")
  b=$(timed "$k" __dependencies --source "$export_dir" --out "$work/hand/dependencies.sqlite3")
  c=$(timed "$k" __metadata --source "$export_dir" --out "$work/hand/metadata.sqlite3")
  echo "$a" >> "$work/i.txt"; echo "$b" >> "$work/d.txt"; echo "$c" >> "$work/m.txt"
  awk -v a="$a" -v b="$b" -v c="$c" 'BEGIN {print a+b+c}' >> "$work/hand.txt"
done

r=$(median < "$work/rebuild.txt"); h=$(median < "$work/hand.txt")
i=$(median < "$work/i.txt"); d=$(median < "$work/d.txt"); m=$(median < "$work/m.txt")
mem=$(median < "$work/mem.txt")
echo "экспорт:               $export_dir, прогонов: $runs"
echo "korvalis index:        медиана $r с ($(tr '\n' ' ' < "$work/rebuild.txt")с)"
echo "компоненты вручную:    медиана $h с ($(tr '\n' ' ' < "$work/hand.txt")с)"
echo "отношение:             $(awk -v a="$r" -v b="$h" 'BEGIN {printf "%.2f", a/b}')"
echo "доли шагов:            индекс $(awk -v x="$i" -v t="$h" 'BEGIN {printf "%.0f%%", 100*x/t}'), ссылки $(awk -v x="$d" -v t="$h" 'BEGIN {printf "%.0f%%", 100*x/t}'), метаданные $(awk -v x="$m" -v t="$h" 'BEGIN {printf "%.0f%%", 100*x/t}') (медианы $i / $d / $m с)"
echo "пиковая память:        $(awk -v m="$mem" 'BEGIN {printf "%.1f МБ", m/1024}')"

#!/usr/bin/env bash
# The code index's build with the installed extensions against the
# configuration's own build.
#   bench/extensions.sh [EXPORT] [RUNS] [EVERY]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. bench/make-extensions.py writes three extensions that
# adopt every EVERY-th (20) object with modules, every method intercepted.
# Prints the extensions' share of the modules and of their text, the
# medians of RUNS (5) builds of each kind run in turn, their ratio with the
# median of the ratios pair by pair, the peak memory of each, and the bound
# the build with extensions is held to: the configuration's own time times
# one plus the extensions' share of the modules.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
every="${3:-20}"
export_dir=$(export_or_corpus "${1:-}")

read -r base_modules base_bytes ext_modules ext_bytes <<< \
  "$(python3 "$here/bench/make-extensions.py" "$export_dir" "$work/extensions" "$every")"

build_once() {  # DB [--extensions DIR] -> "seconds peak_kb"
  local db="$1"
  shift
  rm -f "$db"*
  /usr/bin/time -v -o "$work/time.txt" "$build/korvalis" __indexer index --root "$export_dir" --db "$db" "$@" > /dev/null
  echo "$(seconds "$work/time.txt") $(peak_kb "$work/time.txt")"
}

: > "$work/own.txt"; : > "$work/with.txt"; : > "$work/ratios.txt"; : > "$work/mem_own.txt"; : > "$work/mem_with.txt"
for _ in $(seq "$runs"); do
  read -r a akb <<< "$(build_once "$work/own.sqlite3")"
  read -r b bkb <<< "$(build_once "$work/with.sqlite3" --extensions "$work/extensions")"
  echo "$a" >> "$work/own.txt"; echo "$b" >> "$work/with.txt"
  echo "$akb" >> "$work/mem_own.txt"; echo "$bkb" >> "$work/mem_with.txt"
  awk -v a="$a" -v b="$b" 'BEGIN {printf "%.4f\n", b / a}' >> "$work/ratios.txt"
done

own=$(median < "$work/own.txt")
with=$(median < "$work/with.txt")
share=$(awk -v e="$ext_modules" -v b="$base_modules" 'BEGIN {printf "%.4f", e / b}')
printf 'Конфигурация: %s модулей, %s байт; расширения: %s модулей (доля %s), %s байт (доля %.4f)\n' \
  "$base_modules" "$base_bytes" "$ext_modules" "$share" "$ext_bytes" "$(awk -v e="$ext_bytes" -v b="$base_bytes" 'BEGIN {print e / b}')"
printf 'Перехватов в индексе: %s\n' "$(sqlite3 "$work/with.sqlite3" 'SELECT COUNT(*) FROM interceptions')"
printf 'Сборка без расширений: медиана %s с, пик %s КБ\n' "$own" "$(median < "$work/mem_own.txt")"
printf 'Сборка с расширениями: медиана %s с, пик %s КБ\n' "$with" "$(median < "$work/mem_with.txt")"
printf 'Отношение медиан: %.3f; медиана отношений по парам: %s; граница 1 + доля модулей: %.3f\n' \
  "$(awk -v a="$own" -v b="$with" 'BEGIN {print b / a}')" "$(median < "$work/ratios.txt")" \
  "$(awk -v s="$share" 'BEGIN {print 1 + s}')"

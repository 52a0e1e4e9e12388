#!/usr/bin/env bash
# The call index: what it adds to the code index's build, and how fast the
# studio answers from it.
#   bench/calls.sh [EXPORT] [RUNS] [N]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Prints:
#   1. the build of EXPORT with the call index and without it (the hidden
#      --no-calls), RUNS (5) runs of each in turn: medians, their ratio, the
#      median of the ratios pair by pair, and the peak memory of each;
#   2. the same, one run each, on N (10) copies of EXPORT made by
#      bench/make-large-corpus.sh: time against N times the first size's;
#   3. at both sizes, with the studio serving the index: /api/usages (the
#      first page) of the most-called exported method and /api/definition at
#      one of its calls, the median of 20 requests each.
# With BEFORE_EXE=PATH (the program of an earlier revision) the build with
# the call index is also run by that program, in turn with this one, at both
# sizes: its medians and the ratio pair by pair.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"
runs="${2:-5}"
copies="${3:-10}"
export_dir=$(export_or_corpus "${1:-}")

build_once() {  # EXPORT DB [--no-calls] -> "seconds peak_kb"
  rm -f "$2"*
  /usr/bin/time -v -o "$work/time.txt" "${exe:-$build/korvalis}" __indexer index --root "$1" --db "$2" ${3:-} > /dev/null
  echo "$(seconds "$work/time.txt") $(peak_kb "$work/time.txt")"
}

# Milliseconds of each of 20 GETs of a target, their median.
latency_ms() {  # TARGET
  for _ in $(seq 20); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port$1"
  done | awk '{print $1 * 1000}' | median
}

studio_figures() {  # EXPORT LABEL
  install_studio "$1"
  local db="$inst/data/index.sqlite3" top call
  top=$(sqlite3 "$db" "SELECT c.target_module, c.target_line, COUNT(*), s.name FROM calls c
    JOIN methods s ON s.module_id = c.target_module AND s.line = c.target_line
    WHERE c.target_module IS NOT NULL AND s.export = 1 GROUP BY 1, 2 ORDER BY 3 DESC LIMIT 1")
  IFS='|' read -r module line calls name <<< "$top"
  call=$(sqlite3 "$db" "SELECT module_id, line, col FROM calls WHERE target_module = $module AND target_line = $line
    ORDER BY module_id DESC LIMIT 1")
  IFS='|' read -r cm cl cc <<< "$call"
  printf '%-6s самый вызываемый экспортный метод: %s (%s вызовов)\n' "$2" "$name" "$calls"
  printf '%-6s /api/usages, первая страница:   медиана %s мс\n' "$2" "$(latency_ms "/api/usages?module_id=$module&line=$line")"
  printf '%-6s /api/definition у его вызова:   медиана %s мс\n' "$2" \
    "$(latency_ms "/api/definition?module_id=$cm&line=$cl&col=$cc")"
  stop_studio
  server_pid=
  rm -rf "$inst"
}

: > "$work/with.txt"; : > "$work/without.txt"; : > "$work/mem_with.txt"; : > "$work/mem_without.txt"
for _ in $(seq "$runs"); do
  read -r s kb <<< "$(build_once "$export_dir" "$work/a.sqlite3")"
  echo "$s" >> "$work/with.txt"; echo "$kb" >> "$work/mem_with.txt"
  read -r s kb <<< "$(build_once "$export_dir" "$work/b.sqlite3" --no-calls)"
  echo "$s" >> "$work/without.txt"; echo "$kb" >> "$work/mem_without.txt"
done
with=$(median < "$work/with.txt"); without=$(median < "$work/without.txt")
echo "экспорт: $export_dir, прогонов: $runs"
echo "сборка с индексом вызовов:  медиана $with с ($(tr '\n' ' ' < "$work/with.txt")с)," \
  "пик $(awk -v m="$(median < "$work/mem_with.txt")" 'BEGIN {printf "%.1f МБ", m/1024}')"
echo "сборка без него:            медиана $without с ($(tr '\n' ' ' < "$work/without.txt")с)," \
  "пик $(awk -v m="$(median < "$work/mem_without.txt")" 'BEGIN {printf "%.1f МБ", m/1024}')"
# Each pair ran one after the other: its ratio holds when the machine's
# speed drifts between pairs, as on a shared machine it does.
paste "$work/with.txt" "$work/without.txt" | awk '{printf "%.3f\n", $1 / $2}' > "$work/ratios.txt"
echo "отношение медиан:           $(awk -v a="$with" -v b="$without" 'BEGIN {printf "%.2f", a/b}')"
echo "отношение в парах:          медиана $(median < "$work/ratios.txt") ($(tr '\n' ' ' < "$work/ratios.txt"))"
echo "вызовов в индексе:          $(sqlite3 "$work/a.sqlite3" "SELECT COUNT(*) || ', из них дошедших до метода ' ||
  COUNT(target_module) FROM calls")"

# The same build by the earlier program, in turn with this one.
before_figures() {  # EXPORT LABEL RUNS
  [ -n "${BEFORE_EXE:-}" ] || return 0
  : > "$work/now.txt"; : > "$work/then.txt"
  for _ in $(seq "$3"); do
    read -r s _ <<< "$(build_once "$1" "$work/a.sqlite3")"; echo "$s" >> "$work/now.txt"
    read -r s _ <<< "$(exe="$BEFORE_EXE" build_once "$1" "$work/b.sqlite3")"; echo "$s" >> "$work/then.txt"
  done
  paste "$work/now.txt" "$work/then.txt" | awk '{printf "%.3f\n", $1 / $2}' > "$work/ratios.txt"
  echo "$2 эта сборка $(median < "$work/now.txt") с, сборка BEFORE_EXE $(median < "$work/then.txt") с," \
    "отношение в парах: медиана $(median < "$work/ratios.txt") ($(tr '\n' ' ' < "$work/ratios.txt"))"
}
before_figures "$export_dir" "N=1:" "$runs"

"$here/bench/make-large-corpus.sh" "$copies" "$work/large" "$export_dir" > /dev/null
read -r big_with big_kb <<< "$(build_once "$work/large" "$work/c.sqlite3")"
read -r big_without _ <<< "$(build_once "$work/large" "$work/c.sqlite3" --no-calls)"
echo "N=$copies: с индексом вызовов $big_with с (x$(awk -v a="$big_with" -v b="$with" 'BEGIN {printf "%.2f", a/b}')" \
  "к N=1), без него $big_without с, отношение $(awk -v a="$big_with" -v b="$big_without" 'BEGIN {printf "%.2f", a/b}')," \
  "пик $(awk -v m="$big_kb" 'BEGIN {printf "%.1f МБ", m/1024}')"
before_figures "$work/large" "N=$copies:" 3
rm -f "$work"/*.sqlite3*

studio_figures "$export_dir" "N=1"
studio_figures "$work/large" "N=$copies"

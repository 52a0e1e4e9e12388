#!/usr/bin/env bash
# The incremental rebuild of two builds of the program side by side, on one
# export: no change and one changed module, each run of the one followed by
# the same run of the other, the history off (it is timed on its own).
#   bench/spare_pair.sh OLD_KORVALIS [EXPORT] [RUNS]
# With SEPARATE=1 the two are measured one after the other, each
# installation removed before the next is made (for a disk without room
# for both at ten times the corpus). Prints, for each build and case, the median wall-clock time and peak
# memory of RUNS runs (default 5), and from one more run of each under
# strace the seconds spent copying a database (copy_file_range, sendfile)
# and in fsync, with the sizes of the databases and their spares.
# The export is copied once; both installations read that copy.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
old_exe="$1"
export_dir=$(export_or_corpus "${2:-}")
runs="${3:-5}"
need strace:strace

cp -r "$export_dir" "$work/src"
for who in old new; do
  mkdir -p "$work/$who/app" "$work/$who/data"
  printf '{"data_dir": "data", "source_dir": "%s", "history": false, "onec": {"mode": "manual"}}' "$work/src" \
    > "$work/$who/settings.json"
done
cp "$old_exe" "$work/old/app/korvalis"
cp "$build/korvalis" "$work/new/app/korvalis"

# run WHO [ARGS...]: one rebuild of WHO's installation, timed into $work/WHO.t
run() {
  local who="$1"; shift
  (cd "$work/$who" && KORVALIS_SETTINGS="$work/$who/settings.json" \
    /usr/bin/time -v -o "$work/$who.t" app/korvalis index --skip-dump "$@" > "$work/$who.out")
}
# traced WHO: the same under strace, the copy and fsync seconds summed
traced() {
  local who="$1"
  (cd "$work/$who" && KORVALIS_SETTINGS="$work/$who/settings.json" \
    strace -f -y -T -e trace=fsync,fdatasync,copy_file_range,sendfile -o "$work/$who.trace" \
    app/korvalis index --skip-dump > "$work/$who.out")
  # "123 fsync(5</d/data/index.building.sqlite3>) = 0 <1.234>": seconds by
  # file; a call another thread interrupted is "123 fsync(5</d/...> <unfinished ...>"
  # and then "123 <... fsync resumed>) = 0 <1.234>"
  awk '/copy_file_range|sendfile|fsync|fdatasync/ && /unfinished/ {
         if (match($0, /<\/[^>]*>/)) { n = substr($0, RSTART + 1, RLENGTH - 2); sub(/.*\//, "", n); open[$1] = n }
       }
       /copy_file_range|sendfile|fsync|fdatasync/ && match($0, /<[0-9.]+>$/) {
         t = substr($0, RSTART + 1, RLENGTH - 2); name = "?"
         if (/resumed/) name = open[$1]
         else if (match($0, /<\/[^>]*>/)) { name = substr($0, RSTART + 1, RLENGTH - 2); sub(/.*\//, "", name) }
         if ($0 ~ /copy_file_range|sendfile/) { c += t } else { f += t; by[name] += t }
       }
       END { printf "копирование баз %.3f с, fsync %.3f с (", c, f
             for (n in by) if (by[n] >= 0.005) printf " %s %.3f", n, by[n]; printf " )\n" }' "$work/$who.trace"
}
edit_one() {
  python3 - "$work/src" "$1" <<'PY'
import os, sys
root, run = sys.argv[1], int(sys.argv[2])
mods = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(".bsl"))
with open(mods[(run * 7919) % len(mods)], "a", encoding="utf-8") as f:
    f.write("\n// правка %d\n" % run)
PY
}

# measure WHO...: the figures of the installations WHO, their runs taken in turn.
measure() {
  # Two incremental runs after the full one, so that each build is in its
  # steady state (the new one then has its spare).
  for who in "$@"; do run "$who" --full; done
  for k in 1 2; do edit_one "$((1000 + k))"; for who in "$@"; do run "$who"; done; done
  for case in none one; do
    for who in "$@"; do : > "$work/$who.$case.s"; : > "$work/$who.$case.kb"; done
    for i in $(seq "$runs"); do
      [ "$case" = one ] && edit_one "$i"
      for who in "$@"; do
        run "$who"
        grep -q 'Изменено модулей' "$work/$who.out" || { echo "$who: не инкрементальная сборка:"; cat "$work/$who.out"; exit 1; }
        seconds "$work/$who.t" >> "$work/$who.$case.s"; peak_kb "$work/$who.t" >> "$work/$who.$case.kb"
      done
    done
  done
  edit_one 9999
  for who in "$@"; do
    printf '%-4s один модуль под strace: %s\n' "$who" "$(traced "$who")" >> "$work/report.txt"
    printf '%-4s файлы:' "$who" >> "$work/report.txt"
    (cd "$work/$who/data" && for f in index.sqlite3 index.spare.sqlite3 dependencies.sqlite3 dependencies.spare.sqlite3; do
      if [ -f "$f" ]; then printf ' %s %s МБ' "$f" "$(( $(stat -c %s "$f") / 1048576 ))"; fi; done) >> "$work/report.txt"
    echo >> "$work/report.txt"
  done
}

: > "$work/report.txt"
if [ "${SEPARATE:-}" = 1 ]; then
  for who in old new; do measure "$who"; rm -rf "$work/$who/data"; done
else
  measure old new
fi

echo "экспорт: $export_dir, прогонов: $runs, нагрузка: $(cut -d' ' -f1-3 /proc/loadavg)"
for case in none one; do
  for who in old new; do
    printf '%-4s %-14s медиана %s с (%s), пиковая память %s\n' "$who" \
      "$([ "$case" = none ] && echo 'без изменений:' || echo 'один модуль:')" \
      "$(median < "$work/$who.$case.s")" "$(tr '\n' ' ' < "$work/$who.$case.s" | sed 's/ $//')" \
      "$(awk -v m="$(median < "$work/$who.$case.kb")" 'BEGIN {printf "%.0f МБ", m/1024}')"
  done
done
cat "$work/report.txt"

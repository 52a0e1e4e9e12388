#!/usr/bin/env bash
# The two incremental steps of the rebuild alone, run as the rebuild runs
# them: the code index (`__indexer index … --listing … --changes …`) and the
# reference map (`__dependencies … --changes …`), each on a fresh copy of a
# full build's database.
#   bench/incremental_steps.sh [--in-place] [EXPORT] [RUNS] [KORVALIS]
#     one changed module and 100 changed modules (a comment appended to each,
#     another set each run, taken back after it), and one common module with
#     an Экспорт removed (its calls elsewhere resolved again): the median of
#     RUNS runs (default 5) of each step, with its peak memory; KORVALIS is
#     the executable (default the build's)
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. The export is copied: the edits never touch EXPORT; with
# --in-place (a scratch copy where the disk is short) they are made in EXPORT
# and each taken back after its run.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
in_place=
if [ "${1:-}" = --in-place ]; then in_place=1; shift; fi
export_dir=$(export_or_corpus "${1:-}")
runs="${2:-5}"
k="${3:-$build/korvalis}"

src="$work/src"
if [ -n "$in_place" ]; then src="$export_dir"; else cp -r "$export_dir" "$src"; fi

# LISTING OUT: the export's listing, as the rebuild hands it to its steps.
list_export() {
  python3 - "$work/root-folder" <<'PY'
import struct, sys
# One entry: the export's root (a folder with the empty path).
open(sys.argv[1], "wb").write(b"korvalis listing 1\n" + struct.pack("=BQiBI", 1, 0, 0, 0, 0))
PY
  "$k" __listing --root "$src" --folders "$work/root-folder" --out "$1"
}
# CHANGES OUT PATH...: the changed files in the listing file's form.
changes_file() {
  python3 - "$@" <<'PY'
import struct, sys
out = b"korvalis listing 1\n"
for p in sys.argv[2:]:
    name = p.encode()
    out += struct.pack("=BQiBI", 0, 0, 0, 0, len(name)) + name
open(sys.argv[1], "wb").write(out)
PY
}
list_export "$work/listing"
"$k" __indexer index --root "$src" --db "$work/index.sqlite3" --listing "$work/listing" > /dev/null
"$k" __dependencies --source "$src" --out "$work/dependencies.sqlite3" --listing "$work/listing" > /dev/null
(cd "$src" && find . -name '*.bsl' | sed 's|^\./||' | LC_ALL=C sort) > "$work/modules"
total=$(wc -l < "$work/modules")

# The common modules that export something.
grep '^CommonModules/' "$work/modules" | while IFS= read -r p; do
  grep -q ') Экспорт' "$src/$p" && echo "$p"
done > "$work/exporting"

# STEP N RUN: times both steps over N modules changed (a comment appended);
# N "export": one common module with its first Экспорт removed.
step() {
  local n="$1" run="$2" picked=()
  if [ "$n" = export ]; then
    mapfile -t picked < <(awk -v run="$run" -v n="$(wc -l < "$work/exporting")" 'NR == (run * 37) % n + 1' "$work/exporting")
  else
    mapfile -t picked < <(awk -v n="$n" -v run="$run" -v total="$total" '
      BEGIN { start = (run * 997) % total; for (k = 0; k < n; k++) want[(start + k * 7919) % total] = 1 }
      (NR - 1) in want' "$work/modules")
  fi
  for p in "${picked[@]}"; do
    cp "$src/$p" "$work/saved.bsl.$(echo "$p" | md5sum | cut -c1-12)"
    if [ "$n" = export ]; then
      python3 -c 'import sys; p = sys.argv[1]; t = open(p, encoding="utf-8-sig").read()
open(p, "w", encoding="utf-8").write(t.replace(") Экспорт", ")", 1))' "$src/$p"
    else
      printf '\n// правка %s\n' "$run" >> "$src/$p"
    fi
  done
  list_export "$work/listing-now"
  changes_file "$work/changes" "${picked[@]}"
  cp "$work/index.sqlite3" "$work/index-copy.sqlite3"
  cp "$work/dependencies.sqlite3" "$work/dependencies-copy.sqlite3"
  sync
  /usr/bin/time -v -o "$work/t-index.txt" "$k" __indexer index --root "$src" --db "$work/index-copy.sqlite3" \
    --listing "$work/listing-now" --changes "$work/changes" > "$work/out-index.txt"
  /usr/bin/time -v -o "$work/t-deps.txt" "$k" __dependencies --source "$src" --out "$work/dependencies-copy.sqlite3" \
    --listing "$work/listing-now" --changes "$work/changes" > "$work/out-deps.txt"
  for p in "${picked[@]}"; do cp "$work/saved.bsl.$(echo "$p" | md5sum | cut -c1-12)" "$src/$p"; done
  rm -f "$work"/saved.bsl.* "$work/index-copy.sqlite3"* "$work/dependencies-copy.sqlite3"*
  seconds "$work/t-index.txt" >> "$work/index-$n.txt"; peak_kb "$work/t-index.txt" >> "$work/index-$n-mem.txt"
  seconds "$work/t-deps.txt" >> "$work/deps-$n.txt"; peak_kb "$work/t-deps.txt" >> "$work/deps-$n-mem.txt"
}

for n in 1 100 export; do
  for i in $(seq "$runs"); do step "$n" "$i"; done
done
echo "экспорт: $export_dir ($total модулей), прогонов: $runs, нагрузка: $(cut -d' ' -f1-3 /proc/loadavg)"
line() {  # TITLE FILE
  local t m; t=$(median < "$work/$2.txt"); m=$(median < "$work/$2-mem.txt")
  printf '%-32s медиана %s с (%s с), пиковая память %s\n' "$1" "$t" "$(tr '\n' ' ' < "$work/$2.txt" | sed 's/ $//')" \
    "$(awk -v m="$m" 'BEGIN {printf "%.0f МБ", m/1024}')"
}
line "индекс кода, один модуль:" index-1
line "индекс кода, 100 модулей:" index-100
line "карта ссылок, один модуль:" deps-1
line "карта ссылок, 100 модулей:" deps-100
line "индекс кода, убрано Экспорт:" index-export
line "карта ссылок, убрано Экспорт:" deps-export

#!/usr/bin/env bash
# How the work of each build component grows with the size of the
# configuration, in instructions counted by callgrind: unlike wall-clock time
# on a shared machine, the count repeats exactly, so a growth above N shows a
# real cost that grows faster than the export, not a slow moment.
#   bench/scale-instructions.sh [N...]   (default: 1 2; N=5 takes ~15 minutes)
# Copies come from $KORVALIS_SCALE_DIR as in bench/scale.sh.
set -euo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib.sh"

cache="${KORVALIS_SCALE_DIR:-/tmp/korvalis-scale}"
sizes=("$@"); [ ${#sizes[@]} -gt 0 ] || sizes=(1 2)
command -v valgrind > /dev/null || { echo "нужен valgrind" >&2; exit 1; }

counted() {  # COMMAND... -> instructions of the process and its threads
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" > /dev/null 2> "$work/cg.log" \
    || { tail -5 "$work/cg.log" >&2; exit 1; }
  awk '/Collected :/ {print $NF}' "$work/cg.log"
}

format='%-4s %9s %16s %16s %16s\n'
printf "$format" N modules index_Ir deps_Ir meta_Ir
first=()
for n in "${sizes[@]}"; do
  src="$cache/ssl31x$n"
  [ -f "$src/Configuration.xml" ] || "$here/bench/make-large-corpus.sh" "$n" "$src" > /dev/null
  k="$build/korvalis"
  rm -f "$work"/*.sqlite3*
  row=("$(find "$src/" -name '*.bsl' | wc -l)"
       "$(counted "$k" __indexer index --root "$src" --db "$work/i.sqlite3")"
       "$(counted "$k" __dependencies --source "$src" --out "$work/d.sqlite3")"
       "$(counted "$k" __metadata --source "$src" --out "$work/m.sqlite3")")
  report_size "$format" "$n"
done

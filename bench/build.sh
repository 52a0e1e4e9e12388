#!/usr/bin/env bash
# A clean build, as `make build` makes it into a fresh build folder, of this
# tree against the tree of revision BEFORE (default main, unpacked by
# `git archive`): wall time of each run, the medians and the ratio.
#   bench/build.sh [RUNS] [BEFORE]
# First RUNS pairs (default 3) on all cores (JOBS, default nproc): the old
# tree, then this one, back to back. Then TWO_RUNS pairs (default RUNS; 0
# skips them) on two cores each, both at the same time, each pinned to a pair
# of cores of its own (0,1 and 2,3, swapped every run). No ccache: no
# compiler launcher, CCACHE_DISABLE set.
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"
runs="${1:-3}"
before="${2:-main}"
jobs="${JOBS:-$(nproc)}"
two_runs="${TWO_RUNS:-$runs}"
export CCACHE_DISABLE=1
unset CMAKE_GENERATOR CMAKE_CXX_COMPILER_LAUNCHER

mkdir -p "$work/old"
git -C "$here" archive "$before" | tar -x -C "$work/old"

# clean_build TREE JOBS NAME [CORES]: the seconds of `make build` of TREE
# into the fresh folder $work/NAME, with JOBS jobs, on CORES (taskset's list)
# when given; the folder is removed after.
clean_build() {
  local tree="$1" j="$2" dir="$work/$3" cores="${4:-}"
  local pin=()
  [ -z "$cores" ] || pin=(taskset -c "$cores")
  (cd "$tree" && /usr/bin/time -v -o "$dir.time" "${pin[@]}" make build BUILD="$dir" JOBS="$j" > "$dir.log" 2>&1) ||
    { echo "сборка $tree не удалась:" >&2; tail -20 "$dir.log" >&2; exit 1; }
  rm -rf "$dir"
  seconds "$dir.time"
}

# report LABEL OLD_FILE NEW_FILE
report() {
  local old new
  old=$(median < "$2"); new=$(median < "$3")
  printf '%s: до %s с, после %s с (медианы), после/до %.2f\n' "$1" "$old" "$new" \
    "$(awk -v a="$new" -v b="$old" 'BEGIN {print a / b}')"
}

echo "до: $before ($(git -C "$here" rev-parse --short "$before")), после: $here; прогонов: $runs с -j$jobs, $two_runs на двух ядрах"
: > "$work/all-old.txt"; : > "$work/all-new.txt"
for i in $(seq "$runs"); do
  a=$(clean_build "$work/old" "$jobs" "all-old-$i"); echo "$a" >> "$work/all-old.txt"
  b=$(clean_build "$here" "$jobs" "all-new-$i"); echo "$b" >> "$work/all-new.txt"
  printf -- '-j%s, прогон %s: до %s с, после %s с\n' "$jobs" "$i" "$a" "$b"
done
[ "$runs" -eq 0 ] || report "-j$jobs" "$work/all-old.txt" "$work/all-new.txt"

: > "$work/two-old.txt"; : > "$work/two-new.txt"
for i in $(seq "$two_runs"); do
  if [ $((i % 2)) -eq 1 ]; then old_cores=0,1 new_cores=2,3; else old_cores=2,3 new_cores=0,1; fi
  clean_build "$work/old" 2 "two-old-$i" "$old_cores" > "$work/two-old-$i.txt" &
  old_pid=$!
  clean_build "$here" 2 "two-new-$i" "$new_cores" > "$work/two-new-$i.txt"
  wait "$old_pid"
  a=$(cat "$work/two-old-$i.txt"); b=$(cat "$work/two-new-$i.txt")
  echo "$a" >> "$work/two-old.txt"; echo "$b" >> "$work/two-new.txt"
  printf '2 ядра, прогон %s: до %s с (ядра %s), после %s с (ядра %s)\n' "$i" "$a" "$old_cores" "$b" "$new_cores"
done
[ "$two_runs" -eq 0 ] || report "2 ядра" "$work/two-old.txt" "$work/two-new.txt"

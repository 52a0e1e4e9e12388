#!/usr/bin/env bash
# The history's figures:
#   bench/history.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder; LARGE=N also measures N copies of it
# (bench/make-large-corpus.sh), or LARGE_EXPORT=DIR an export made so
# before (copied first). Prints medians of RUNS runs (5 by default):
#   - one version recorded as `index` records it (korvalis_bench_history_record),
#     from the rebuild's listing of the export (the listing, made once for
#     every step of the rebuild, timed apart): the first version (FIRST_RUNS
#     runs, 3 by default, each into a new repository), an unchanged export,
#     1, 10 and 100 changed modules; the repository's size and its growth per
#     version of 10 modules; Debian's git importing the same export (init,
#     add, commit) as the reference of the first version
#   - with BEFORE_RECORD=PATH (korvalis_bench_history_record of an earlier
#     revision) the same versions recorded by it too, run by run beside this
#     one, each into a repository of its own, and the ratios
#   - `index --skip-dump` with the history and without it
#   - the studio's /api/changes between neighbouring versions and /api/diff
#     of the export's largest module
# RECORD_ONLY=1 leaves out the index and the studio.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
first_runs="${FIRST_RUNS:-3}"
export_dir=$(export_or_corpus "${1:-}")
export_dir=$(cd "$export_dir" && pwd)
rec="$build/bench/korvalis_bench_history_record"
before="${BEFORE_RECORD:-}"
k="$build/korvalis"
[ -x "$rec" ] || { echo "нет $rec: соберите проект (make build)" >&2; exit 1; }
need git:git curl:curl

ms_of() { awk '{print $1}'; }
kb() { du -sk "$1" | cut -f1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print (b > 0) ? a / b : 0}'; }

# COUNT modules of EXPORT changed, a different COUNT each round.
touch_modules() {  # EXPORT ROUND [COUNT]
  local count=${3:-10}
  find "$1" -name '*.bsl' | sort | awk -v r="$2" -v c="$count" 'NR > (r - 1) * c && NR <= r * c' |
    while IFS= read -r f; do printf '\n// правка %s\n' "$2" >> "$f"; done
}

# One version of EXPORT into REPOSITORY by this build, and by BEFORE_RECORD
# into REPOSITORY.before; the milliseconds go to FILE and FILE.before, the
# listing's to $work/listing.txt.
record_both() {  # REPOSITORY EXPORT FILE
  local out
  out=$("$rec" "$1" "$2")
  echo "$out" | ms_of >> "$3"
  echo "$out" | awk '{print $3}' >> "$work/listing.txt"
  if [ -n "$before" ]; then "$before" "$1.before" "$2" | ms_of >> "$3.before"; fi
}

# The median of FILE, and with BEFORE_RECORD that of FILE.before and the ratio.
figure() {  # FILE
  local now then
  now=$(median < "$1")
  if [ -n "$before" ]; then
    then=$(median < "$1.before")
    printf '%6d мс (до: %d мс, x%.3f)' "$now" "$then" "$(ratio "$now" "$then")"
  else
    printf '%6d мс' "$now"
  fi
}

record_figures() {  # NAME LABEL EXPORT
  local copy="$work/$1-copy" repo="$work/$1-history.git" label=$2 i
  rm -rf "$copy" "$repo" "$repo.before"
  cp -r "$3" "$copy"
  local files bytes
  files=$(find "$copy" -type f | wc -l)
  bytes=$(du -sm "$copy" | cut -f1)
  local f
  for f in first unchanged one ten hundred growth listing; do : > "$work/$f.txt"; : > "$work/$f.txt.before"; done
  # The first version, each run into a new repository.
  for i in $(seq "$first_runs"); do
    rm -rf "$repo" "$repo.before"
    sync
    record_both "$repo" "$copy" "$work/first.txt"
  done
  local size_first
  size_first=$(kb "$repo")
  for i in $(seq "$runs"); do record_both "$repo" "$copy" "$work/unchanged.txt"; done
  # Rounds of 1, 10 and 100 modules touch modules no round before touched.
  for i in $(seq "$runs"); do
    touch_modules "$copy" "$i" 1
    record_both "$repo" "$copy" "$work/one.txt"
  done
  for i in $(seq "$runs"); do
    local size_before
    size_before=$(kb "$repo")
    touch_modules "$copy" $((i + 1)) 10
    record_both "$repo" "$copy" "$work/ten.txt"
    echo $(( $(kb "$repo") - size_before )) >> "$work/growth.txt"
  done
  for i in $(seq "$runs"); do
    touch_modules "$copy" $((i + 1)) 100
    record_both "$repo" "$copy" "$work/hundred.txt"
  done
  # The reference: Debian's git importing the same files.
  local ref="$work/$1-git"
  rm -rf "$ref"
  git init -q --bare "$ref"
  local start end
  start=$(date +%s%N)
  GIT_INDEX_FILE="$work/$1.index" git --git-dir="$ref" --work-tree="$3" -c core.bare=false add -A
  GIT_INDEX_FILE="$work/$1.index" git --git-dir="$ref" --work-tree="$3" -c core.bare=false -c gc.auto=0 -c user.name=bench \
    -c user.email=bench@localhost commit -q -m bench
  end=$(date +%s%N)
  local git_ms=$(( (end - start) / 1000000 )) first_ms
  first_ms=$(median < "$work/first.txt")
  echo "$label: $files файлов, $bytes МБ, потоков записи $(nproc) (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '  первая версия:            %s; git init+add+commit: %d мс, x%.2f (медиана %d прогонов)\n' \
    "$(figure "$work/first.txt")" "$git_ms" "$(ratio "$first_ms" "$git_ms")" "$first_runs"
  printf '  неизменённая выгрузка:    %s\n' "$(figure "$work/unchanged.txt")"
  printf '  1 изменённый модуль:      %s\n' "$(figure "$work/one.txt")"
  printf '  10 изменённых модулей:    %s\n' "$(figure "$work/ten.txt")"
  printf '  100 изменённых модулей:   %s\n' "$(figure "$work/hundred.txt")"
  printf '  (список выгрузки, общий для всех шагов перестройки: %d мс, в цифры выше не входит)\n' \
    "$(median < "$work/listing.txt")"
  printf '  репозиторий: %d КБ после первой версии, прирост на версию из 10 модулей: %d КБ (медиана)\n' \
    "$size_first" "$(median < "$work/growth.txt")"
  rm -rf "$copy" "$repo" "$repo.before" "$ref"
}

record_figures corpus "ssl31" "$export_dir"
large_figures() {
  if [ -n "${LARGE_EXPORT:-}" ]; then
    record_figures large "$(basename "$LARGE_EXPORT")" "$LARGE_EXPORT"
  elif [ -n "${LARGE:-}" ]; then
    "$here/bench/make-large-corpus.sh" "$LARGE" "$work/large" "$export_dir" > /dev/null
    record_figures large "N = $LARGE" "$work/large"
    rm -rf "$work/large"
  fi
}
if [ -n "${RECORD_ONLY:-}" ]; then
  large_figures
  exit 0
fi

# `index` with the history and without it, on one installation each.
index_figures() {
  local inst="$work/inst" with=$1
  rm -rf "$inst" && mkdir -p "$inst"
  cp -r "$export_dir" "$inst/src"
  printf '{"data_dir": "data", "source_dir": "src", "onec": {"mode": "manual"}, "history": %s}' "$with" \
    > "$inst/settings.json"
  : > "$work/index.txt"
  /usr/bin/time -v -o "$work/t.txt" env KORVALIS_SETTINGS="$inst/settings.json" "$k" index --skip-dump > /dev/null
  local first
  first=$(seconds "$work/t.txt")
  for i in $(seq "$runs"); do
    /usr/bin/time -v -o "$work/t.txt" env KORVALIS_SETTINGS="$inst/settings.json" "$k" index --skip-dump > /dev/null
    seconds "$work/t.txt" >> "$work/index.txt"
  done
  echo "$first $(median < "$work/index.txt")"
}
read -r off_first off_again <<< "$(index_figures false)"
read -r on_first on_again <<< "$(index_figures true)"
echo "index --skip-dump на ssl31:"
printf '  без истории:  первый %.2f с, следующие %.2f с (медиана)\n' "$off_first" "$off_again"
printf '  с историей:   первый %.2f с (с первой версией), следующие %.2f с (без изменений; медиана), x%.3f\n' \
  "$on_first" "$on_again" "$(awk -v a="$on_again" -v b="$off_again" 'BEGIN {print (b > 0) ? a / b : 0}')"

# The studio over the installation with history, once its largest module
# and nine others changed in a version of their own.
inst="$work/inst"
largest=$(cd "$inst/src" && find . -name '*.bsl' -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2-)
printf '\n// правка\n' >> "$inst/src/$largest"
touch_modules "$inst/src" 100
KORVALIS_SETTINGS="$inst/settings.json" "$k" index --skip-dump > /dev/null
port=$(free_port)
KORVALIS_SETTINGS="$inst/settings.json" ONEC_STUDIO_PORT=$port "$k" serve > "$work/serve.log" 2>&1 &
serve_pid=$!
trap 'kill $serve_pid 2> /dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q 'Черновики: ' "$work/serve.log" && break; sleep 0.1; done
enc=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$largest")
timed_get() {  # TARGET
  : > "$work/get.txt"
  curl -s -o /dev/null "http://127.0.0.1:$port$1"   # once to warm
  for i in $(seq "$runs"); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port$1" | awk '{print $1 * 1000}' >> "$work/get.txt"
  done
  median < "$work/get.txt"
}
echo "студия на ssl31 (медианы $runs запросов):"
printf '  /api/changes соседних версий:           %.1f мс\n' "$(timed_get /api/changes)"
printf '  /api/diff самого большого модуля:       %.1f мс (%s, %d КБ)\n' "$(timed_get "/api/diff?path=$enc")" \
  "$largest" "$(( $(stat -c %s "$inst/src/$largest") / 1024 ))"
kill "$serve_pid"
wait "$serve_pid" 2> /dev/null || true

large_figures

#!/usr/bin/env bash
# The history's figures:
#   bench/history.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder; LARGE=N also measures N copies of it
# (bench/make-large-corpus.sh). Prints medians of RUNS runs (5 by default):
#   - one version recorded as `index` records it (korvalis_bench_history_record):
#     the first, an unchanged export, 10 changed modules; the repository's
#     size and its growth per version; Debian's git importing the same
#     export (init, add, commit) as the reference of the first version
#   - `index --skip-dump` with the history and without it
#   - the studio's /api/changes between neighbouring versions and /api/diff
#     of the export's largest module
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
export_dir=$(export_or_corpus "${1:-}")
export_dir=$(cd "$export_dir" && pwd)
rec="$build/bench/korvalis_bench_history_record"
k="$build/korvalis"
[ -x "$rec" ] || { echo "нет $rec: соберите проект (make build)" >&2; exit 1; }
need git:git curl:curl

ms_of() { awk '{print $1}'; }
kb() { du -sk "$1" | cut -f1; }

# The ten modules a changed version touches: a different ten each round.
touch_modules() {  # EXPORT ROUND
  find "$1" -name '*.bsl' | sort | awk -v r="$2" 'NR > (r - 1) * 10 && NR <= r * 10' |
    while IFS= read -r f; do printf '\n// правка %s\n' "$2" >> "$f"; done
}

record_figures() {  # EXPORT LABEL
  local copy="$work/$1-copy" repo="$work/$1-history.git" label=$2 i
  rm -rf "$copy" "$repo"
  cp -r "$3" "$copy"
  local files bytes
  files=$(find "$copy" -type f | wc -l)
  bytes=$(du -sm "$copy" | cut -f1)
  local first
  first=$("$rec" "$repo" "$copy" | ms_of)
  local size_first
  size_first=$(kb "$repo")
  : > "$work/unchanged.txt"; : > "$work/changed.txt"; : > "$work/growth.txt"
  for i in $(seq "$runs"); do "$rec" "$repo" "$copy" | ms_of >> "$work/unchanged.txt"; done
  for i in $(seq "$runs"); do
    local before
    before=$(kb "$repo")
    touch_modules "$copy" "$i"
    "$rec" "$repo" "$copy" | ms_of >> "$work/changed.txt"
    echo $(( $(kb "$repo") - before )) >> "$work/growth.txt"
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
  local git_ms=$(( (end - start) / 1000000 ))
  echo "$label: $files файлов, $bytes МБ"
  printf '  первая версия:            %6d мс (git init+add+commit: %d мс, x%.2f)\n' "$first" "$git_ms" \
    "$(awk -v a="$first" -v b="$git_ms" 'BEGIN {print (b > 0) ? a / b : 0}')"
  printf '  неизменённая выгрузка:    %6d мс (медиана %d прогонов)\n' "$(median < "$work/unchanged.txt")" "$runs"
  printf '  10 изменённых модулей:    %6d мс (медиана %d прогонов)\n' "$(median < "$work/changed.txt")" "$runs"
  printf '  репозиторий: %d КБ после первой версии, прирост на версию из 10 модулей: %d КБ (медиана)\n' \
    "$size_first" "$(median < "$work/growth.txt")"
  rm -rf "$copy" "$repo" "$ref"
}

record_figures corpus "ssl31" "$export_dir"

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

if [ -n "${LARGE:-}" ]; then
  "$here/bench/make-large-corpus.sh" "$LARGE" "$work/large" "$export_dir" > /dev/null
  record_figures large "N = $LARGE" "$work/large"
fi

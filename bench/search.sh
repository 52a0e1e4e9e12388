#!/usr/bin/env bash
# Search at size: per query kind (miss, rare, common, ASCII) and per size
# (N copies of the corpus), the time of /api/search with the trigram index,
# of the same studio scanning every text (the index marked incomplete, as
# before it existed), and of rg over the export with the same case
# variants; whether the two answers are identical; the index build's time,
# peak memory and size, beside a build without the trigram index when
# BEFORE names such a build's executable; then /api/status and /api/search
# under wrk at 8 and 64 connections, the studio's threads under 256
# connections and its resident memory once they have gone.
#   bench/search.sh [SIZES] [RUNS]       sizes "1 5" unless given, up to 10
#   CORPORA=folder  takes the N-copy export from folder/cN (made there by
#                   make-large-corpus.sh when missing), the corpus itself for 1
#   BEFORE=file     the executable of a build without the trigram index
#   BUILDS=n        pairs of builds with and without it, in turn (default 3)
# Everything runs on 127.0.0.1. Installs ripgrep, wrk and curl when missing.
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"

sizes="${1:-1 5}"
runs="${2:-7}"
corpora="${CORPORA:-$work}"
before="${BEFORE:-}"
builds="${BUILDS:-3}"
need rg:ripgrep wrk:wrk curl:curl sqlite3:sqlite3

corpus=$(export_or_corpus "${CORPUS:-}")
export_of() {  # N
  if [ "$1" = 1 ]; then echo "$corpus"; return; fi
  [ -d "$corpora/c$1" ] || bash "$here/bench/make-large-corpus.sh" "$1" "$corpora/c$1" "$corpus" > /dev/null
  echo "$corpora/c$1"
}

# Builds EXPORT into DB with EXE; prints seconds, peak MB and size MB.
build_index() {  # EXE EXPORT DB
  rm -f "$3" "$3"-*
  /usr/bin/time -v -o "$work/time.txt" "$1" __indexer index --root "$2" --db "$3" > /dev/null
  printf '%s %.0f %.1f' "$(seconds "$work/time.txt")" "$(awk -v k="$(peak_kb "$work/time.txt")" 'BEGIN {print k/1024}')" \
    "$(awk -v b="$(stat -c %s "$3")" 'BEGIN {print b/1048576}')"
}

start_studio() {  # DATA_DIR
  port=$(free_port)
  printf '{"data_dir": "%s", "port": %s}\n' "$1" "$port" > "$work/settings.json"
  serve_studio "$work/settings.json"
  base="http://127.0.0.1:$port"
}

urlencode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }
ms() { awk '{printf "%.1f", $1 * 1000}'; }
search_ms() {  # QUERY -> median ms of RUNS calls
  local url="$base/api/search?q=$(urlencode "$1")"
  curl -s -o /dev/null "$url"
  for _ in $(seq "$runs"); do curl -s -o /dev/null -w '%{time_total}\n' "$url"; done | median | ms
}
rg_ms() {  # QUERY EXPORT
  local q="$1" lower="${1,,}"
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N)
    rg -F -l -e "$q" -e "$lower" -e "${q^}" -e "${lower^}" -g '*.bsl' "$2" > /dev/null || true
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
  done | median | ms
}

kinds=(miss rare common ASCII)
queries=("НетТакогоСловаНигде" "УдалитьОбъект" "Запрос" "xyzzy_nowhere")
echo "ядер: $(nproc), прогонов: $runs, размеры: $sizes"
for n in $sizes; do
  export_dir=$(export_of "$n")
  data="$work/data$n"
  mkdir -p "$data"
  if [ -n "$before" ]; then
    # Builds with and without in turn, BUILDS pairs: the medians of the
    # times, the highest peak of each.
    : > "$work/with.txt"; : > "$work/without.txt"
    for _ in $(seq "$builds"); do
      { build_index "$build/korvalis" "$export_dir" "$data/index.sqlite3"; echo; } >> "$work/with.txt"
      { build_index "$before" "$export_dir" "$work/before.sqlite3"; echo; } >> "$work/without.txt"
      rm -f "$work/before.sqlite3"*
    done
    t=$(cut -d' ' -f1 "$work/with.txt" | median); t0=$(cut -d' ' -f1 "$work/without.txt" | median)
    mem=$(cut -d' ' -f2 "$work/with.txt" | sort -g | tail -1); mem0=$(cut -d' ' -f2 "$work/without.txt" | sort -g | tail -1)
    size=$(cut -d' ' -f3 "$work/with.txt" | tail -1); size0=$(cut -d' ' -f3 "$work/without.txt" | tail -1)
    printf 'N=%s сборка индекса (медианы %s пар): с триграммами %s с, %s МБ памяти, файл %s МБ; без них %s с, %s МБ, %s МБ; время x%.2f, размер x%.3f\n' \
      "$n" "$builds" "$t" "$mem" "$size" "$t0" "$mem0" "$size0" "$(awk -v a="$t" -v b="$t0" 'BEGIN {print a/b}')" \
      "$(awk -v a="$size" -v b="$size0" 'BEGIN {print a/b}')"
    echo "  пары, с / без: $(paste -d/ <(cut -d' ' -f1 "$work/with.txt") <(cut -d' ' -f1 "$work/without.txt") | tr '\n' ' ')"
  else
    read -r t mem size <<< "$(build_index "$build/korvalis" "$export_dir" "$data/index.sqlite3")"
    printf 'N=%s сборка индекса: с триграммами %s с, %s МБ памяти, файл %s МБ\n' "$n" "$t" "$mem" "$size"
  fi
  "$build/korvalis" __dependencies --source "$export_dir" --out "$data/dependencies.sqlite3" > /dev/null 2>&1 ||
    sqlite3 "$data/dependencies.sqlite3" "CREATE TABLE refs (module TEXT, line INTEGER, kind TEXT, object_name TEXT);"
  # The same file with the trigram index marked incomplete: the scan.
  scan="$work/scan$n"
  mkdir -p "$scan"
  cp "$data/index.sqlite3" "$scan/index.sqlite3"
  ln -sf "$data/dependencies.sqlite3" "$scan/dependencies.sqlite3"
  sqlite3 "$scan/index.sqlite3" "DELETE FROM trigram_state"
  for k in "${!kinds[@]}"; do
    q="${queries[$k]}"
    start_studio "$data"; fast=$(search_ms "$q"); curl -s "$base/api/search?q=$(urlencode "$q")" > "$work/a.json"; stop_studio
    start_studio "$scan"; slow=$(search_ms "$q"); curl -s "$base/api/search?q=$(urlencode "$q")" > "$work/b.json"; stop_studio
    same=$(cmp -s "$work/a.json" "$work/b.json" && echo "совпадают" || echo "РАЗЛИЧАЮТСЯ")
    hits=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$work/a.json")
    printf '  %-6s «%s»: индекс %6s мс   просмотр %7s мс   rg %7s мс   найдено %s, ответы %s\n' \
      "${kinds[$k]}" "$q" "$fast" "$slow" "$(rg_ms "$q" "$export_dir")" "$hits" "$same"
  done
  rm -rf "$scan"
done

# Load on the last size.
start_studio "$data"
load() {  # CONNECTIONS PATH
  wrk -t4 -c"$1" -d10s --latency "$base$2" > "$work/wrk.txt" 2>&1 || true
  printf '  %3s соединений %-28s %9s ответов/с   медиана %8s   99%% %8s\n' "$1" "$2" \
    "$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")" "$(awk '$1 == "50%" {print $2}' "$work/wrk.txt")" \
    "$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")"
}
echo "нагрузка (N=${n}), wrk 10 с:"
search_path="/api/search?q=$(urlencode "Запрос")"
for c in 8 64; do
  load "$c" /api/status
  load "$c" "$search_path"
done
rss() { awk '$1 == "VmRSS:" {printf "%.0f", $2/1024}' "/proc/$server_pid/status"; }
echo "  потоков до: $(tasks), память $(rss) МБ"
wrk -t8 -c256 -d10s "$base$search_path" > /dev/null 2>&1 &
crowd=$!
most=0
for _ in $(seq 18); do sleep 0.5; t=$(tasks); [ "$t" -gt "$most" ] && most=$t; done
wait "$crowd" || true
echo "  256 соединений на /api/search: потоков не более $most"
sleep 3
echo "  через 3 с после нагрузки: потоков $(tasks), память $(rss) МБ"

#!/usr/bin/env bash
# The studio of this build beside the one of an earlier build, on the same
# data folder, in turn, ROUNDS rounds (default 3): the first search after
# start, phrase and three-letter searches, /api/module under 8 connections,
# and, with the studio pinned to two CPUs, /api/module again, the search's
# 99th percentile under 256 connections and the studio's most threads then.
#   bench/studio_pair.sh DATA BEFORE [ROUNDS] [RUNS]
# DATA holds index.sqlite3 and dependencies.sqlite3 (built by this build,
# e.g. from 10 copies of the corpus: make-large-corpus.sh); BEFORE is the
# earlier build's folder. RUNS searches per figure (default 9). Prints each
# figure's median over the rounds for both and the ratio. Everything runs on
# 127.0.0.1; wrk and curl are installed when missing; two CPUs are 0 and 1
# (taskset), the load generator runs beside them on the others.
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"
data=$(cd "${1:?DATA}" && pwd)
before=$(cd "${2:?BEFORE}" && pwd)
rounds="${3:-3}"
runs="${4:-9}"
need wrk:wrk curl:curl taskset:util-linux sqlite3:sqlite3

server_pid=
stop() { [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; server_pid=; }
trap 'stop; rm -rf "$work"' EXIT

# start EXE [CPUS]: the studio of EXE on DATA (pinned to CPUS), until it
# prints its start lines.
start() {
  port=$(free_port)
  printf '{"data_dir": "%s", "port": %s}\n' "$data" "$port" > "$work/settings.json"
  local pin=()
  [ -z "${2:-}" ] || pin=(taskset -c "$2")
  env -u ONEC_ANALYSIS -u ONEC_STUDIO_HOST -u ONEC_STUDIO_PASSWORD -u ONEC_STUDIO_PORT -u KORVALIS_AI_URL \
    -u OLLAMA_URL -u KORVALIS_AI_KEY -u KORVALIS_REQUEST_SECONDS KORVALIS_SETTINGS="$work/settings.json" \
    "${pin[@]}" "$1" serve > "$work/serve.txt" 2>&1 &
  server_pid=$!
  until grep -q "Черновики" "$work/serve.txt" 2>/dev/null; do sleep 0.01; done
  base="http://127.0.0.1:$port"
}
urlencode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }
ms() { awk '{printf "%.2f\n", $1 * 1000}'; }
once_ms() { curl -s -o /dev/null -w '%{time_total}\n' "$base$1" | ms; }
median_ms() {  # PATH
  curl -s -o /dev/null "$base$1"
  for _ in $(seq "$runs"); do curl -s -o /dev/null -w '%{time_total}\n' "$base$1"; done | median | ms
}
wrk_rate() {  # CONNECTIONS SECONDS PATH -> answers per second
  wrk -t4 -c"$1" -d"$2"s "$base$3" 2>&1 | awk '/Requests\/sec/ {printf "%.0f\n", $2}'
}
wrk_p99_ms() {  # CONNECTIONS SECONDS PATH -> 99th percentile in ms; the studio's most threads in $most
  wrk -t8 -c"$1" -d"$2"s --latency "$base$3" > "$work/wrk.txt" 2>&1 &
  local crowd=$!
  most=0
  while kill -0 "$crowd" 2>/dev/null; do
    local t
    t=$(ls "/proc/$server_pid/task" 2>/dev/null | wc -l)
    [ "$t" -gt "$most" ] && most=$t
    sleep 0.2
  done
  awk '$1 == "99%" { v = $2; if (v ~ /ms$/) { sub(/ms$/, "", v); print v } else if (v ~ /us$/) { sub(/us$/, "", v); print v / 1000 } else { sub(/s$/, "", v); print v * 1000 } }' "$work/wrk.txt"
}

index="$data/index.sqlite3"
cat "$index" "$data/dependencies.sqlite3" > /dev/null  # the page cache warm
module=$(sqlite3 "$index" "SELECT id FROM modules ORDER BY length(source) LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM modules)")
phrase="/api/search?q=$(urlencode "Новый Запрос")"
three="/api/search?q=$(urlencode "Зап")"
first="/api/search?q=$(urlencode "ОбщегоНазначения")"
one="/api/module?id=$module"
figures=(first phrase three module module2 p99 threads)
labels=("первый поиск после старта, мс" "поиск фразы «Новый Запрос», мс" "поиск «Зап», мс" "/api/module, 8 соединений, ответов/с"
  "/api/module на 2 CPU, 8 соединений, ответов/с" "поиск на 2 CPU, 256 соединений, 99%, мс" "потоков на 2 CPU под 256 соединениями, не более")

for r in $(seq "$rounds"); do
  for side in before now; do
    exe="$before/korvalis"; [ "$side" = now ] && exe="$build/korvalis"
    start "$exe"
    once_ms "$first" >> "$work/$side.first"
    median_ms "$phrase" >> "$work/$side.phrase"
    median_ms "$three" >> "$work/$side.three"
    wrk_rate 8 5 "$one" >> "$work/$side.module"
    stop
    start "$exe" 0,1
    curl -s -o /dev/null "$base$first"
    wrk_rate 8 5 "$one" >> "$work/$side.module2"
    wrk_p99_ms 256 10 "/api/search?q=$(urlencode "Запрос")" >> "$work/$side.p99"
    echo "$most" >> "$work/$side.threads"
    stop
  done
done

echo "данные: $data ($(sqlite3 "$index" "SELECT COUNT(*) FROM modules") модулей), раундов: $rounds, поисков на цифру: $runs"
echo "прежняя сборка: $before"
printf '%-48s %12s %12s %8s\n' "" "прежняя" "эта" "эта/прежняя"
for i in "${!figures[@]}"; do
  f="${figures[$i]}"
  a=$(median < "$work/before.$f"); b=$(median < "$work/now.$f")
  printf '%-48s %12s %12s %8s   (%s | %s)\n' "${labels[$i]}" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", b/a}')" \
    "$(tr '\n' ' ' < "$work/before.$f")" "$(tr '\n' ' ' < "$work/now.$f")"
done

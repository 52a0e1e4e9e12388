#!/usr/bin/env bash
# How Korvalis grows with the size of the configuration: for N copies of the
# real corpus (bench/make-large-corpus.sh), the rebuild and each component
# (time, peak memory), the database sizes, and the studio's latency for
# "/api/search" (a miss, a common term, beside rg over the same files),
# "/api/tree" of the largest category, "/api/deps" and, where this build
# answers "/api/ask_stream", the time to its first event.
#   bench/scale.sh [N...]          (default: 1 2 5 10)
# Build figures are the median of BUILD_RUNS runs (default 5, the sizes taken
# in turn), latencies the median of 5.
# Copies are kept in $KORVALIS_SCALE_DIR (default /tmp/korvalis-scale) for
# later runs.
set -euo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "$0")/lib.sh"

cache="${KORVALIS_SCALE_DIR:-/tmp/korvalis-scale}"
sizes=("$@"); [ ${#sizes[@]} -gt 0 ] || sizes=(1 2 5 10)
runs=5
builds="${BUILD_RUNS:-5}"
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
need rg:ripgrep curl:curl

peak_mb() { awk -v kb="$(peak_kb "$1")" 'BEGIN {printf "%.0f", kb / 1024}'; }
urlencode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }
ms() { awk '{printf "%.0f", $1 * 1000}'; }
latency() {  # URL -> median ms
  curl -s -o /dev/null "$1"
  for _ in $(seq "$runs"); do curl -s -o /dev/null -w '%{time_total}\n' "$1"; done | median | ms
}
rg_ms() {  # TERM DIR -> median ms of rg with the search's four case variants
  local q="$1" lower="${1,,}"
  for _ in $(seq "$runs"); do
    local t0 t1; t0=$(date +%s.%N)
    rg -F -l -e "$q" -e "$lower" -e "${q^}" -e "${lower^}" -g '*.bsl' "$2" > /dev/null || true
    t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
  done | median | ms
}
ask_ms() {  # time from the POST to the first event, with the fake model server
  python3 - "$1" <<'PY'
import http.client, json, sys, time
port = int(sys.argv[1])
body = json.dumps({"question": "Какие реквизиты ВидыКонтактнойИнформации ОбработкаПроведения ЗаполнитьПоОснованию",
                   "model": "qwen2.5-coder:7b", "ids": [], "auto": True, "agent": False}).encode()
times = []
for _ in range(5):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    t0 = time.perf_counter()
    c.request("POST", "/api/ask_stream", body, {"Content-Type": "application/json"})
    r = c.getresponse()
    line = r.fp.readline()
    times.append(time.perf_counter() - t0)
    c.close()
    if r.status != 200 or b'"sources"' not in line:
        print("-"); sys.exit(0)
times.sort()
print(round(times[len(times) // 2] * 1000))
PY
}

# One installation per size.
for n in "${sizes[@]}"; do
  src="$cache/ssl31x$n"
  [ -f "$src/Configuration.xml" ] || "$here/bench/make-large-corpus.sh" "$n" "$src" > /dev/null
  inst="$work/inst$n"; rm -rf "$inst"; mkdir -p "$inst/app" "$inst/data"
  cp "$build/korvalis" "$inst/app/"
  port=$(free_port)
  printf '{"data_dir": "data", "source_dir": "%s", "port": %s, "onec": {"mode": "manual"}}' "$src" "$port" > "$inst/settings.json"
done

# Build figures: the median of $builds runs, the sizes taken in turn. On a
# shared machine the same build varies by up to a third from run to run, and
# the machine's speed drifts over a benchmark of many minutes: taking the
# sizes in turn spreads the drift over all of them. Not the least time: a
# short build catches a quiet moment far more often than a long one, which
# would bias every growth factor upwards.
once() {  # FIGURE N OUTPUT_FILE COMMAND... -> seconds and peak noted per size
  local figure="$1" n="$2" out="$3"; shift 3
  rm -f "$out" "$out"-*
  /usr/bin/time -v -o "$work/c.txt" "$@" > /dev/null
  rm -f "$out" "$out"-*
  seconds "$work/c.txt" >> "$work/$figure.$n"
  peak_mb "$work/c.txt" >> "$work/peak.$n"; echo >> "$work/peak.$n"
}
for _ in $(seq "$builds"); do
  for n in "${sizes[@]}"; do
    src="$cache/ssl31x$n"; inst="$work/inst$n"; k="$inst/app/korvalis"
    once index "$n" "$work/i.sqlite3" "$k" __indexer index --root "$src" --db "$work/i.sqlite3"
    once deps "$n" "$work/d.sqlite3" "$k" __dependencies --source "$src" --out "$work/d.sqlite3"
    once meta "$n" "$work/m.sqlite3" "$k" __metadata --source "$src" --out "$work/m.sqlite3"
    # The whole rebuild runs the components as child processes: its peak is
    # the largest of theirs.
    once rebuild "$n" "$work/none" env -C "$inst" "$k" index --skip-dump
  done
done

format='%-4s %9s %9s %9s %9s %8s %8s %8s %8s %8s %8s %9s %9s %8s %8s %8s\n'
printf "$format" N modules rebuild_s index_s deps_s meta_s peak_MB idx_MB deps_MB meta_MB search_miss search_rg search_common tree_ms deps_ms ask_ms
first=()
for n in "${sizes[@]}"; do
  src="$cache/ssl31x$n"; inst="$work/inst$n"; k="$inst/app/korvalis"
  port=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$inst/settings.json")
  rebuild=$(median < "$work/rebuild.$n"); ti=$(median < "$work/index.$n")
  td=$(median < "$work/deps.$n"); tm=$(median < "$work/meta.$n")
  peak=$(sort -n "$work/peak.$n" | tail -1)
  modules=$(find "$src/" -name '*.bsl' | wc -l)
  mb() { du -m "$inst/data/$1.sqlite3" | cut -f1; }
  idx_mb=$(mb index); deps_mb=$(mb dependencies); meta_mb=$(mb metadata)

  # The studio, with a fake model server for the ask stream.
  fake_port_file="$work/ollama.port"; rm -f "$fake_port_file"
  echo '{"chat": [{"pieces": ["ok"]}]}' > "$work/script.json"
  python3 "$here/tests/fakes/ollama.py" --script "$work/script.json" --record "$work/record.jsonl" --port-file "$fake_port_file" &
  fake_pid=$!
  for _ in $(seq 100); do [ -f "$fake_port_file" ] && break; sleep 0.1; done
  KORVALIS_AI_URL="http://127.0.0.1:$(cat "$fake_port_file")" KORVALIS_SETTINGS="$inst/settings.json" \
    "$k" serve > "$work/serve.txt" 2>&1 &
  server_pid=$!
  for _ in $(seq 200); do grep -q "Черновики" "$work/serve.txt" 2>/dev/null && break; sleep 0.1; done
  base="http://127.0.0.1:$port"
  miss=$(latency "$base/api/search?q=$(urlencode "ЭтогоСловаНетНигде")")
  miss_rg=$(rg_ms "ЭтогоСловаНетНигде" "$src")
  common=$(latency "$base/api/search?q=$(urlencode "Запрос")")
  largest=$(curl -s "$base/api/categories" | python3 -c 'import json,sys; c=json.load(sys.stdin); print(max(c, key=lambda x: x["objects"])["key"])')
  tree=$(latency "$base/api/tree?category=$largest")
  deps=$(latency "$base/api/deps?q=$(urlencode "Пользователи")")
  ask=$(ask_ms "$port")
  kill -INT "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
  kill "$fake_pid"; wait "$fake_pid" 2>/dev/null || true

  row=("$modules" "$rebuild" "$ti" "$td" "$tm" "$peak" "$idx_mb" "$deps_mb" "$meta_mb" "$miss" "$miss_rg" "$common" "$tree" "$deps" "$ask")
  report_size "$format" "$n"
done

#!/usr/bin/env bash
# The studio on a real export: search latency beside ripgrep over the same
# sources, and throughput under load with one slow client holding a
# connection open.
#   bench/studio.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Installs ripgrep and wrk when they are missing.
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"

runs="${2:-9}"
server_pid=
slow_pid=
cleanup() {
  [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

need rg:ripgrep wrk:wrk curl:curl

export_dir=$(export_or_corpus "${1:-}")

# The installation: index, reference map (empty when this build has no
# builder for it: the figures below do not read it), settings.
inst="$work/inst"
mkdir -p "$inst/app" "$inst/data"
"$build/korvalis" __indexer index --root "$export_dir" --db "$inst/data/index.sqlite3" > "$work/index.txt"
if ! "$build/korvalis" __dependencies --source "$export_dir" --out "$inst/data/dependencies.sqlite3" > /dev/null 2>&1; then
  rm -f "$inst/data/dependencies.sqlite3"
  sqlite3 "$inst/data/dependencies.sqlite3" "CREATE TABLE refs (module TEXT, line INTEGER, kind TEXT, object_name TEXT);"
fi
port=$(free_port)
printf '{"data_dir": "data", "port": %s}\n' "$port" > "$inst/settings.json"

KORVALIS_SETTINGS="$inst/settings.json" "$build/korvalis" serve > "$work/serve.txt" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "Черновики" "$work/serve.txt" 2>/dev/null && break; sleep 0.1; done
base="http://127.0.0.1:$port"

urlencode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }
ms() { awk '{printf "%.1f", $1 * 1000}'; }

# One search and one rg run with the same four case variants, in turn.
latency() {
  local q="$1" lower="${1,,}"
  local variants=(-e "$q" -e "$lower" -e "${q^}" -e "${lower^}")
  local url="$base/api/search?q=$(urlencode "$q")"
  : > "$work/s.txt"; : > "$work/r.txt"
  curl -s -o /dev/null "$url"
  for _ in $(seq "$runs"); do
    curl -s -o /dev/null -w '%{time_total}\n' "$url" >> "$work/s.txt"
    local t0 t1
    t0=$(date +%s.%N)
    rg -F -l "${variants[@]}" -g '*.bsl' "$export_dir" > /dev/null || true
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' >> "$work/r.txt"
  done
  local s r found files
  s=$(median < "$work/s.txt"); r=$(median < "$work/r.txt")
  found=$(curl -s "$url" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
  files=$(rg -F -l "${variants[@]}" -g '*.bsl' "$export_dir" | wc -l || true)
  printf '  студия %7s мс   rg %7s мс   отношение %.2f   найдено: студия %s, rg файлов %s   «%s»\n' \
    "$(echo "$s" | ms)" "$(echo "$r" | ms)" "$(awk -v a="$s" -v b="$r" 'BEGIN {print a/b}')" "$found" "$files" "$q"
}

modules=$(sed -n 's/^BSL модулей: \([0-9]*\).*/\1/p' "$work/index.txt")
echo "экспорт: $export_dir ($modules модулей), прогонов: $runs, ядер: $(nproc)"
echo "поиск /api/search (медиана) рядом с rg -F -l по .bsl с теми же вариантами регистра:"
latency "НетТакогоСловаНигде"
latency "Запрос"
latency "xyzzy_nowhere"

# Load: 32 connections for 20 seconds while one slow client holds a
# connection with half a request head.
load() {
  local name="$1" url="$2"
  python3 - "$port" <<'PY' &
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /api/status HTTP/1.1\r\nHo")
time.sleep(60)
PY
  slow_pid=$!
  wrk -t4 -c32 -d20s --latency "$url" > "$work/wrk.txt" 2>&1 || true
  kill "$slow_pid" 2>/dev/null || true; slow_pid=
  local rps p50 p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  p50=$(awk '$1 == "50%" {print $2}' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  errors=$(grep -E 'Socket errors|Non-2xx' "$work/wrk.txt" | tr -s ' ' | paste -sd';' || true)
  printf '  %9s запросов/с   медиана %8s   99%% %8s   %s   %s\n' "$rps" "$p50" "$p99" "${errors:-ошибок сокетов нет}" "$name"
}
echo "нагрузка: wrk, 32 соединения, 20 с, один медленный клиент держит соединение:"
load "/api/status" "$base/api/status"
load "/api/search?q=Запрос" "$base/api/search?q=$(urlencode "Запрос")"

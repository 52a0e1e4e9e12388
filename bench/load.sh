#!/usr/bin/env bash
# The studio under load on a real export: wrk with 64 connections for 60
# seconds on a mix of /api/status, /api/tree, /api/module and /api/search,
# while 8 slow clients hold connections open and 4 ask streams run against
# the fake model server (tests/fakes/ollama.py). Prints requests per second,
# latency median and 99th percentile, errors, and the studio's memory and
# thread count before, during and after the load.
#   bench/load.sh [EXPORT] [SECONDS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Everything runs on 127.0.0.1. Installs wrk and curl when
# they are missing.
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"

seconds="${2:-60}"
pids=()
server_pid=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

need wrk:wrk curl:curl

export_dir=$(export_or_corpus "${1:-}")


# The installation: all three databases built from the export.
inst="$work/inst"
mkdir -p "$inst/data"
"$build/korvalis" __indexer index --root "$export_dir" --db "$inst/data/index.sqlite3" > "$work/index.txt"
"$build/korvalis" __dependencies --source "$export_dir" --out "$inst/data/dependencies.sqlite3" > /dev/null
"$build/korvalis" __metadata --source "$export_dir" --out "$inst/data/metadata.sqlite3" > /dev/null

# The fake model server: every answer 40 pieces, 50 ms apart (2 s a stream).
python3 - "$work/ollama.json" <<'PY'
import json, sys
json.dump({"chat": [{"pieces": ["часть %d " % i for i in range(40)], "delay": 0.05}]},
          open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False)
PY
python3 "$here/tests/fakes/ollama.py" --script "$work/ollama.json" --record /dev/null --port-file "$work/ollama.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/ollama.port" ] && break; sleep 0.1; done
ai_url="http://127.0.0.1:$(cat "$work/ollama.port")"

port=$(free_port)
printf '{"data_dir": "data", "port": %s, "ai_url": "%s"}\n' "$port" "$ai_url" > "$inst/settings.json"
env -u ONEC_ANALYSIS -u ONEC_STUDIO_HOST -u ONEC_STUDIO_PASSWORD -u ONEC_STUDIO_PORT -u KORVALIS_AI_URL \
  -u OLLAMA_URL -u KORVALIS_AI_KEY KORVALIS_SETTINGS="$inst/settings.json" \
  "$build/korvalis" serve > "$work/serve.txt" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "Черновики" "$work/serve.txt" 2>/dev/null && break; sleep 0.1; done
base="http://127.0.0.1:$port"

# The paths wrk chooses from: the four kinds in turn, module ids and search
# words spread over the index.
python3 - "$inst/data/index.sqlite3" "$work/paths.lua" <<'PY'
import sqlite3, sys, urllib.parse
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
ids = [r[0] for r in db.execute("SELECT id FROM modules ORDER BY id")]
ids = ids[:: max(1, len(ids) // 200)][:200]
cats = [r[0] for r in db.execute("SELECT DISTINCT category FROM modules ORDER BY category")]
words = ["Запрос", "ОбщегоНазначения", "Пользователи", "НетТакогоСловаНигде", "ЗначениеЗаполнено",
         "Справочники", "xyzzy", "ОбработкаПроведения"]
paths = []
for i in range(200):
    paths.append("/api/status")
    paths.append("/api/tree?category=" + urllib.parse.quote(cats[i % len(cats)]))
    paths.append("/api/module?id=%d" % ids[i % len(ids)])
    paths.append("/api/search?q=" + urllib.parse.quote(words[i % len(words)]))
with open(sys.argv[2], "w") as f:
    f.write("local paths = {\n")
    for p in paths:
        f.write('  "%s",\n' % p)
    f.write("}\n")
    f.write("local n = 0\n")
    f.write("request = function()\n  n = n + 1\n  return wrk.format(nil, paths[(n %% %d) + 1])\nend\n" % len(paths))
PY

status_of() { awk -v k="$1:" '$1 == k {print $2, $3}' "/proc/$server_pid/status"; }
report() {
  printf '  %-8s память %s (пик %s), потоков %s\n' "$1" "$(status_of VmRSS)" "$(status_of VmHWM)" "$(status_of Threads)"
}

modules=$(sed -n 's/^BSL модулей: \([0-9]*\).*/\1/p' "$work/index.txt")
echo "экспорт: $export_dir ($modules модулей), ядер: $(nproc)"
echo "нагрузка: wrk 64 соединения, $seconds с; 8 медленных клиентов; 4 потока вопросов к ИИ"
curl -s -o /dev/null "$base/api/status"
report "до:"

# 8 slow clients: half a request head, one byte every 5 s; when the studio
# cuts one off it comes back.
python3 - "$port" "$seconds" <<'PY' &
import socket, sys, threading, time
port, until = int(sys.argv[1]), time.time() + int(sys.argv[2]) + 2
cut = [0]
def slow():
    while time.time() < until:
        s = None
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /api/status HTTP/1.1\r\nHo")
            while time.time() < until:
                time.sleep(5)
                s.sendall(b"s")
        except OSError:
            cut[0] += 1
        finally:
            if s: s.close()
ts = [threading.Thread(target=slow) for _ in range(8)]
for t in ts: t.start()
for t in ts: t.join()
print("  медленные клиенты: отключены студией %d раз" % cut[0])
PY
pids+=($!)
slow_pid=$!

# 4 ask streams, one after another in each, until the time is up.
id=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True).execute("SELECT MIN(id) FROM modules").fetchone()[0])' "$inst/data/index.sqlite3")
question=$(printf '{"question": "Как работает этот модуль?", "model": "qwen2.5-coder:7b", "ids": [%s], "auto": false}' "$id")
for k in 1 2 3 4; do
  (
    end=$(( $(date +%s) + seconds ))
    done_n=0 failed_n=0
    while [ "$(date +%s)" -lt "$end" ]; do
      last=$(curl -s -m 30 -H 'Content-Type: application/json' --data-binary "$question" "$base/api/ask_stream" | tail -n 1)
      case "$last" in *'"type":"done"'*) done_n=$((done_n + 1)) ;; *) failed_n=$((failed_n + 1)) ;; esac
    done
    echo "$done_n $failed_n" > "$work/ask.$k"
  ) &
  pids+=($!)
done

# Thread count sampled every second while the load runs.
( peak=0; for _ in $(seq "$seconds"); do
    t=$(awk '$1 == "Threads:" {print $2}' "/proc/$server_pid/status" 2>/dev/null || echo 0)
    [ "$t" -gt "$peak" ] && peak=$t; sleep 1
  done; echo "$peak" > "$work/threads.peak" ) &
pids+=($!)

wrk -t4 -c64 -d"${seconds}s" --timeout 10s --latency -s "$work/paths.lua" "$base" > "$work/wrk.txt" 2>&1 || true
report "под:"
wait "$slow_pid" 2>/dev/null || true
for k in 1 2 3 4; do while [ ! -s "$work/ask.$k" ]; do sleep 0.5; done; done
sleep 3  # the connection threads of the last answers end

rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
total=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
p50=$(awk '$1 == "50%" {print $2}' "$work/wrk.txt")
p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
errors=$(grep -E 'Socket errors|Non-2xx' "$work/wrk.txt" | tr -s ' ' | paste -sd';' || true)
asks_done=$(cat "$work"/ask.* | awk '{s += $1} END {print s}')
asks_failed=$(cat "$work"/ask.* | awk '{s += $2} END {print s}')
printf '  wrk: %s запросов/с (%s запросов), медиана %s, 99%% %s, %s\n' "$rps" "$total" "$p50" "$p99" \
  "${errors:-ошибок нет}"
printf '  вопросы к ИИ: %s потоков ответа до конца, %s оборвались\n' "$asks_done" "$asks_failed"
printf '  пик потоков под нагрузкой: %s\n' "$(cat "$work/threads.peak" 2>/dev/null || echo '?')"
report "после:"

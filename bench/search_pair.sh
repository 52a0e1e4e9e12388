#!/usr/bin/env bash
# Two builds' studios side by side on one index: each query asked of both in
# turn (the order swapped every round), the median time per query of each,
# their ratio, and whether every answer was the same byte for byte.
#   bench/search_pair.sh OLD_KORVALIS [NEW_KORVALIS] [EXPORT] [ROUNDS]
# NEW defaults to build/korvalis, EXPORT to the ssl31 corpus unpacked in
# /tmp/korvalis-corpus/ssl31, ROUNDS to 15. The index is built once by NEW.
# Everything runs on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
OLD="$(realpath "${1:?OLD_KORVALIS: the executable to compare with}")"
NEW="$(realpath "${2:-build/korvalis}")"
EXPORT="$(realpath "${3:-/tmp/korvalis-corpus/ssl31}")"
ROUNDS="${4:-15}"
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

port_of() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
for side in old new; do
  mkdir -p "$work/$side/data"
  printf '{"data_dir":"data","source_dir":"%s","logs_dir":"logs","port":%s,"onec":{"mode":"manual"}}\n' \
    "$EXPORT" "$(port_of)" > "$work/$side/settings.json"
done
KORVALIS_SETTINGS="$work/new/settings.json" "$NEW" index --skip-dump > "$work/index.log"
cp "$work/new/data/"*.sqlite3 "$work/old/data/"
KORVALIS_SETTINGS="$work/old/settings.json" "$OLD" serve > "$work/old.log" 2>&1 & pids+=($!)
KORVALIS_SETTINGS="$work/new/settings.json" "$NEW" serve > "$work/new.log" 2>&1 & pids+=($!)
port() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["port"])' "$work/$1/settings.json"; }
for side in old new; do
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$(port $side)/api/status" > /dev/null && break; sleep 0.1; done
done
echo "old: $OLD"
echo "new: $NEW"
python3 - "$(port old)" "$(port new)" "$ROUNDS" <<'PY'
import statistics, sys, time, urllib.parse, urllib.request
old, new, rounds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
queries = ["УдалитьОбъект", "Запрос", "НетТакогоСлова12345", "zzqqxx", "ОбщегоНазначения.ОбщийМодуль",
           "Пользователи", "ЗаписьЖурналаРегистрации", "ВЫБРАТЬ"]
times = {old: {q: [] for q in queries}, new: {q: [] for q in queries}}
same = True
for r in range(rounds):
    for q in queries:
        bodies = {}
        for port in ((old, new) if r % 2 else (new, old)):
            url = f"http://127.0.0.1:{port}/api/search?q=" + urllib.parse.quote(q)
            start = time.perf_counter()
            bodies[port] = urllib.request.urlopen(url).read()
            times[port][q].append(time.perf_counter() - start)
        same = same and bodies[old] == bodies[new]
ratios = []
for q in queries:
    o, n = (statistics.median(times[p][q]) * 1000 for p in (old, new))
    ratios.append(n / o)
    print(f"{q:32s} old {o:7.2f} ms   new {n:7.2f} ms   x{n / o:.2f}")
print(f"median ratio new/old: x{statistics.median(ratios):.2f}")
print("answers equal" if same else "ANSWERS DIFFER")
PY

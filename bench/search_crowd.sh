#!/usr/bin/env bash
# The search under a crowd on two CPUs, this build beside an earlier one on
# the same data folder, in turn, ROUNDS rounds (default 3): with the studio
# pinned to CPUs 0 and 1 (taskset) and wrk on the others, 256 connections for
# SECONDS (default 10) asking
#   one    the one common word "Запрос", again and again;
#   many   WORDS distinct words of the corpus (default 400) in random order:
#          half the most frequent identifiers of the module texts, half
#          drawn from all of them, so pages of every kind come up (full from
#          names, full from texts, a few hits, none);
# and prints for each build the medians over the rounds of the 50th and 99th
# percentiles in ms and of the answers per second, the ratio this/earlier,
# and the studio's most threads under the crowd. Every answer of the words
# is compared between the two builds first, byte for byte.
#   bench/search_crowd.sh DATA BEFORE [ROUNDS] [SECONDS] [WORDS]
# DATA holds index.sqlite3 and dependencies.sqlite3 (e.g. built from 10
# copies of the corpus: make-large-corpus.sh); BEFORE is the earlier build's
# folder. Everything runs on 127.0.0.1; wrk and curl are installed when
# missing.
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"
data=$(cd "${1:?DATA}" && pwd)
before=$(cd "${2:?BEFORE}" && pwd)
rounds="${3:-3}"
seconds="${4:-10}"
words="${5:-400}"
need wrk:wrk curl:curl taskset:util-linux sqlite3:sqlite3

start() {  # EXE: the studio of EXE on DATA, on CPUs 0 and 1
  port=$(free_port)
  printf '{"data_dir": "%s", "port": %s}\n' "$data" "$port" > "$work/settings.json"
  : > "$work/serve.txt"
  PIN=0,1 serve_studio "$work/settings.json" "$1"
  base="http://127.0.0.1:$port"
}
stop() { stop_studio; server_pid=; }

index="$data/index.sqlite3"
cat "$index" "$data/dependencies.sqlite3" > /dev/null  # the page cache warm

# The words: identifiers of a sample of the module texts, the most frequent
# half and a random half of the rest, fixed by the seed.
sqlite3 "$index" "SELECT source FROM modules WHERE id % 7 = 0" > "$work/sample.txt"
python3 - "$work/sample.txt" "$words" > "$work/paths.txt" <<'EOF'
import collections, random, re, sys, urllib.parse
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
want = int(sys.argv[2])
counts = collections.Counter(re.findall(r"[A-Za-zА-Яа-яЁё_][A-Za-zА-Яа-яЁё_0-9]{3,}", text))
ranked = [w for w, _ in counts.most_common()]
common = ranked[: want // 2]
rest = ranked[want // 2 :]
random.seed(42)
chosen = common + random.sample(rest, min(len(rest), want - len(common)))
random.shuffle(chosen)
for w in chosen:
    print("/api/search?q=" + urllib.parse.quote(w))
EOF
one="/api/search?q=$(python3 -c 'import urllib.parse; print(urllib.parse.quote("Запрос"))')"
echo "$one" > "$work/one.txt"
cat > "$work/paths.lua" <<'EOF'
local paths = {}
for line in io.lines(os.getenv("CROWD_PATHS")) do paths[#paths + 1] = line end
local n = 0
function setup(thread) n = n + 1; thread:set("seed", n) end
function init() math.randomseed(seed * 7919) end
function request() return wrk.format("GET", paths[math.random(#paths)]) end
EOF

# The answers of both builds to every word, compared.
for side in before now; do
  exe="$before/korvalis"; [ "$side" = now ] && exe="$build/korvalis"
  start "$exe"
  while read -r p; do curl -s "$base$p"; echo; done < "$work/paths.txt" > "$work/$side.answers"
  stop
done
if cmp -s "$work/before.answers" "$work/now.answers"; then same="совпадают"; else same="РАЗЛИЧАЮТСЯ"; fi

crowd() {  # NAME SIDE: wrk over the paths of NAME; the figures appended to $work/SIDE.NAME.*
  local most=0 t
  CROWD_PATHS="$work/$1.txt" wrk -t8 -c256 -d"$seconds"s --latency -s "$work/paths.lua" "$base" > "$work/wrk.txt" 2>&1 &
  local load=$!
  while kill -0 "$load" 2>/dev/null; do
    t=$(ls "/proc/$server_pid/task" 2>/dev/null | wc -l)
    [ "$t" -gt "$most" ] && most=$t
    sleep 0.2
  done
  wait "$load" || true
  ms() { awk -v k="$1" '$1 == k { v = $2; if (v ~ /ms$/) { sub(/ms$/, "", v); print v } else if (v ~ /us$/) { sub(/us$/, "", v); print v / 1000 } else { sub(/s$/, "", v); print v * 1000 } }' "$work/wrk.txt"; }
  ms "50%" >> "$work/$2.$1.p50"
  ms "99%" >> "$work/$2.$1.p99"
  awk '/Requests\/sec/ {printf "%.0f\n", $2}' "$work/wrk.txt" >> "$work/$2.$1.rate"
  echo "$most" >> "$work/$2.$1.threads"
}

for r in $(seq "$rounds"); do
  sides=(before now); [ $((r % 2)) -eq 0 ] && sides=(now before)
  for side in "${sides[@]}"; do
    exe="$before/korvalis"; [ "$side" = now ] && exe="$build/korvalis"
    start "$exe"
    curl -s -o /dev/null "$base$one"
    crowd one "$side"
    crowd paths "$side"
    stop
  done
done

echo "данные: $data ($(sqlite3 "$index" "SELECT COUNT(*) FROM modules") модулей), раундов: $rounds по $seconds с, 256 соединений, студия на CPU 0,1"
echo "прежняя сборка: $before; нагрузка машины: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ответы на $(wc -l < "$work/paths.txt") слов: $same"
printf '%-44s %10s %10s %8s\n' "" "прежняя" "эта" "эта/прежняя"
for name in one paths; do
  label="«Запрос»"; [ "$name" = paths ] && label="$(wc -l < "$work/paths.txt") разных слов"
  for f in p50 p99 rate threads; do
    case $f in p50) what="50%, мс";; p99) what="99%, мс";; rate) what="ответов/с";; threads) what="потоков, не более";; esac
    a=$(median < "$work/before.$name.$f"); b=$(median < "$work/now.$name.$f")
    printf '%-44s %10s %10s %8s   (%s | %s)\n' "$label: $what" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", b/a}')" \
      "$(tr '\n' ' ' < "$work/before.$name.$f")" "$(tr '\n' ' ' < "$work/now.$name.$f")"
  done
done

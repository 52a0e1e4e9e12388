#!/usr/bin/env bash
# The time from the POST of a question to /api/ask_stream to its first
# event ("sources"), on a real export, with the fake model server of the
# tests answering at once. The question holds eight rare terms, so every
# search pass of every term scans the whole code index. Then each pass is
# timed on its own (bench/ask_passes.cpp).
#   bench/ask.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder.
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"

runs="${2:-9}"
server_pid=
fake_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export_dir=$(export_or_corpus "${1:-}")

inst="$work/inst"
mkdir -p "$inst/app" "$inst/data"
"$build/korvalis" __indexer index --root "$export_dir" --db "$inst/data/index.sqlite3" > /dev/null
"$build/korvalis" __dependencies --source "$export_dir" --out "$inst/data/dependencies.sqlite3" > /dev/null
"$build/korvalis" __metadata --source "$export_dir" --out "$inst/data/metadata.sqlite3" > /dev/null ||
  echo "(метаданные не построены: вопрос идёт без карточек)"

echo '{"models": ["qwen2.5-coder:7b"], "chat": [{"pieces": ["Ответ"]}]}' > "$work/script.json"
python3 "$here/tests/fakes/ollama.py" --script "$work/script.json" --record "$work/record.jsonl" \
  --port-file "$work/fake.port" &
fake_pid=$!
for _ in $(seq 100); do [ -s "$work/fake.port" ] && break; sleep 0.1; done

port=$(free_port)
printf '{"data_dir": "data", "port": %s, "ai_url": "http://127.0.0.1:%s"}\n' "$port" "$(cat "$work/fake.port")" \
  > "$inst/settings.json"
KORVALIS_SETTINGS="$inst/settings.json" "$build/korvalis" serve > "$work/serve.txt" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "Черновики" "$work/serve.txt" 2>/dev/null && break; sleep 0.1; done

# Eight words of 5+ letters that no module of the export holds; one marked
# module keeps the question from being refused for want of context.
question="Зюзюкавка Кракозябра Шмуркель Пырловина Квакозавр Тыгдымщик Бурундейка Хрюндель"
body=$(printf '{"question": "%s", "model": "qwen2.5-coder:7b", "ids": [1], "auto": true, "agent": false}' "$question")

first_event() {
  curl -s -N -o "$work/stream.txt" -w '%{time_starttransfer}\n' -H 'Content-Type: application/json' \
    --data-binary "$body" "http://127.0.0.1:$port/api/ask_stream"
}
first_event > /dev/null
head -c 200 "$work/stream.txt" | head -1 | grep -q '"type":"sources"' ||
  { echo "поток начался не с sources:"; head -c 400 "$work/stream.txt"; exit 1; }
: > "$work/t.txt"
for _ in $(seq "$runs"); do first_event >> "$work/t.txt"; done
t=$(median < "$work/t.txt" | awk '{printf "%.3f", $1}')
modules=$(sqlite3 "$inst/data/index.sqlite3" "SELECT count(*) FROM modules" 2>/dev/null || echo "?")
echo "POST /api/ask_stream -> первое событие sources: медиана $t с из $runs ($(tr '\n' ' ' < "$work/t.txt")с); модулей $modules"
echo "цель: меньше 0.5 с"
echo
echo "Проходы поиска по каждому термину (медиана из $runs):"
"$build/bench/korvalis_bench_ask_passes" "$inst/data" "$question" "$runs"

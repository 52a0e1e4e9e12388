#!/usr/bin/env bash
# What huge answers of the model server cost the studio's client: peak
# memory of reading a model list (GET /api/tags) padded to TAGS_MB, and the
# time of reading one streamed line of each size in LINE_MB, with the fake
# model server of the tests (tests/fakes/ollama.py) sending them.
#   bench/model_answers.sh [TAGS_MB] [RUNS] [LINE_MB...]
# Figures: the median of RUNS runs of bench/model_answer.cpp under
# /usr/bin/time -v, and what the client made of the answer.
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"

tags_mb="${1:-300}"
runs="${2:-3}"
shift $(( $# < 2 ? $# : 2 ))
line_mbs=("$@")
[ ${#line_mbs[@]} -gt 0 ] || line_mbs=(3.5 32)
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the fake with the script $1; sets fake_url.
start_fake() {
  cleanup_fake
  echo "$1" > "$work/script.json"
  rm -f "$work/port"
  python3 "$here/tests/fakes/ollama.py" --script "$work/script.json" --record /dev/null \
    --port-file "$work/port" & fake_pid=$!
  for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.05; done
  fake_url="http://127.0.0.1:$(cat "$work/port")"
}
cleanup_fake() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  fake_pid=
}

# Runs the helper RUNS times; prints the median time and peak memory, and
# the last run's outcome.
measure() {  # LABEL tags|stream
  local ms=() kb=() out
  for _ in $(seq "$runs"); do
    out=$(/usr/bin/time -v -o "$work/time" "$build/bench/korvalis_bench_model_answer" "$fake_url" "$2")
    ms+=("$(echo "$out" | awk '{print $2}')")
    kb+=("$(peak_kb "$work/time")")
  done
  printf '%-28s %10.1f ms %10d KB peak   %s\n' "$1" "$(printf '%s\n' "${ms[@]}" | median)" \
    "$(printf '%s\n' "${kb[@]}" | median)" "${out#*| }"
}

pad=$(python3 -c "print(int($tags_mb * 1024 * 1024))")
start_fake "{\"tags\": {\"status\": 200, \"pad\": $pad, \"body\": \"{\\\"models\\\": [{\\\"name\\\": \\\"m\\\"}]}\"}}"
measure "tags body ${tags_mb} MB" tags

piece='{\"message\": {\"content\": \"x\"}, \"done\": true}'
for mb in "${line_mbs[@]}"; do
  pad=$(python3 -c "print(int($mb * 1024 * 1024))")
  start_fake "{\"chat\": [{\"lines\": [\"$piece\"], \"pad\": $pad}]}"
  measure "one line of ${mb} MB" stream
done

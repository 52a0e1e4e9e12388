#!/usr/bin/env bash
# The rebuild while the studio is busy: `korvalis index --skip-dump` with
# the studio of the same installation idle, then with 8 clients searching
# without pause (each its next request as soon as the last is answered), on
# the demo export and on the corpus (/tmp/korvalis-corpus/ssl31, when it is
# there). The Linux build always; the Windows build under Wine as well when
# WINDOWS_BUILD (default build-windows) holds korvalis.exe.
#   bench/swap_load.sh [RUNS]
# Prints per build and export the medians of RUNS rebuilds idle and under
# load, their ratio (the aim: at most x1.5), the rebuilds that failed, and
# the requests the clients made during the loaded rebuilds and how many of
# them failed (any answer but 200, or no answer).
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"
runs="${1:-3}"
clients=8
windows_build="${WINDOWS_BUILD:-$here/build-windows}"
wine=("$here/scripts/wine.sh" "$windows_build/wine")
winpath() { printf 'Z:%s' "${1//\//\\}"; }

server_pid=
load_pid=
cleanup() {
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

timed() {  # OUT-LIST COMMAND...: appends the seconds, or "failed"
  local list=$1; shift
  if /usr/bin/time -v -o "$work/t.txt" "$@" > "$work/index.out" 2> "$work/index.err"; then
    seconds "$work/t.txt" >> "$list"
  else
    echo failed >> "$list"; cat "$work/index.err" >&2
  fi
}

# The median of the rebuilds in LIST that went through; "-" when none did.
went_through() {  # LIST
  if grep -qv failed "$1"; then awk '$1 != "failed"' "$1" | median; else echo -; fi
}

# measure NAME EXPORT SYSTEM: the figures of one build on one export.
measure() {
  local name=$1 export_dir=$2 system=$3 inst="$work/inst-$system-$1" port settings
  local run
  port=$(free_port)
  mkdir -p "$inst"
  if [ "$system" = linux ]; then
    printf '{"data_dir": "data", "source_dir": "%s", "onec": {"mode": "manual"}, "port": %s}\n' \
      "$export_dir" "$port" > "$inst/settings.json"
    settings="$inst/settings.json"
    run=("$build/korvalis")
  else
    printf '{"data_dir": "data", "source_dir": "%s", "onec": {"mode": "manual"}, "port": %s}\n' \
      "$(winpath "$export_dir" | sed 's/\\/\\\\/g')" "$port" > "$inst/settings.json"
    settings=$(winpath "$inst/settings.json")
    run=("${wine[@]}" "$windows_build/korvalis.exe")
  fi
  KORVALIS_SETTINGS=$settings "${run[@]}" index --skip-dump > /dev/null
  env -u ONEC_STUDIO_HOST -u ONEC_STUDIO_PASSWORD -u ONEC_STUDIO_PORT -u KORVALIS_REQUEST_SECONDS \
    KORVALIS_SETTINGS="$settings" "${run[@]}" serve > "$work/serve.txt" 2>&1 &
  server_pid=$!
  for _ in $(seq 300); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
    sleep 0.2
  done
  : > "$work/idle.txt"; : > "$work/load.txt"; : > "$work/requests.txt"
  for i in $(seq "$runs"); do
    KORVALIS_SETTINGS=$settings timed "$work/idle.txt" "${run[@]}" index --skip-dump
    rm -f "$work/stop"
    python3 "$here/tests/windows/search_load.py" "$port" "$clients" "$work/stop" "$work/counts.txt" &
    load_pid=$!
    sleep 2  # the load under way
    KORVALIS_SETTINGS=$settings timed "$work/load.txt" "${run[@]}" index --skip-dump
    touch "$work/stop"
    wait "$load_pid"
    load_pid=
    cat "$work/counts.txt" >> "$work/requests.txt"
  done
  kill -INT "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true
  server_pid=

  local idle load fails made bad
  idle=$(went_through "$work/idle.txt")
  load=$(went_through "$work/load.txt")
  fails=$(cat "$work/idle.txt" "$work/load.txt" | awk '$1 == "failed" {n++} END {print n + 0}')
  made=$(awk '{s += $1} END {print s}' "$work/requests.txt")
  bad=$(awk '{s += $2} END {print s}' "$work/requests.txt")
  printf '%-8s %-6s простой: %6s с   под нагрузкой: %6s с   отношение: %s   перестроек не удалось: %s   запросов: %s, неудачных: %s\n' \
    "$system" "$name" "$idle" "$load" \
    "$(awk -v a="$load" -v b="$idle" 'BEGIN { if (a != "-" && b != "-" && b > 0) printf "x%.2f", a / b; else print "-" }')" \
    "$fails" "$made" "$bad"
  echo "         все: простой $(tr '\n' ' ' < "$work/idle.txt")| под нагрузкой $(tr '\n' ' ' < "$work/load.txt")"
}

exports=("demo:$here/examples/demo")
[ -f /tmp/korvalis-corpus/ssl31/Configuration.xml ] && exports+=("ssl31:/tmp/korvalis-corpus/ssl31")
systems=(linux)
if [ -f "$windows_build/korvalis.exe" ]; then
  systems+=(windows)
  "${wine[@]}" "$windows_build/korvalis.exe" --help > /dev/null  # the prefix, made once
fi
echo "прогонов: $runs, клиентов: $clients (цель: под нагрузкой не дольше x1.5, ни одного неудачного запроса)"
for system in "${systems[@]}"; do
  for e in "${exports[@]}"; do measure "${e%%:*}" "${e#*:}" "$system"; done
done

# The studio of a small installation for the hostile-client benchmarks
# (sourced after lib.sh, not run):
#   install_studio EXPORT [JSON]   indexes EXPORT into $work/inst with the
#                                  settings' extra members JSON ('"a": 1, ...')
#                                  and starts `korvalis serve` on $port;
#                                  $server_pid is its process
#   serve_studio SETTINGS          starts `korvalis serve` on SETTINGS alone
#   tasks                          the studio's thread count now
#   peak_rss_kb                    the studio's peak resident memory (VmHWM)
#   page_of REV                    the studio's page of git revision REV put together
#                                  as the build does it, into $work/page-REV.html
#                                  (its path printed), for the same studio to serve
#   web_modules                    the browser tests' npm modules (playwright-core,
#                                  axe-core), installed by ctest into tests/web of
#                                  the build folder $here/build, for the page scripts
server_pid=
stop_studio() { [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; }
trap 'stop_studio; rm -rf "$work"' EXIT

install_studio() {  # EXPORT [JSON]
  inst="$work/inst"
  port=$(free_port)
  mkdir -p "$inst/data"
  "$build/korvalis" __indexer index --root "$1" --db "$inst/data/index.sqlite3" > /dev/null
  "$build/korvalis" __dependencies --source "$1" --out "$inst/data/dependencies.sqlite3" > /dev/null
  printf '{"data_dir": "data", "port": %s%s}\n' "$port" "${2:+, $2}" > "$inst/settings.json"
  serve_studio "$inst/settings.json"
}
# Starts `korvalis serve` with SETTINGS alone (no setting from the caller's
# environment) and waits until it listens. EXE (default this build's) is the
# executable; PIN, when set, the CPUs it runs on (taskset -c).
serve_studio() {  # SETTINGS [EXE]
  local pin=()
  [ -z "${PIN:-}" ] || pin=(taskset -c "$PIN")
  env -u ONEC_ANALYSIS -u ONEC_STUDIO_HOST -u ONEC_STUDIO_PASSWORD -u ONEC_STUDIO_PORT -u KORVALIS_AI_URL \
    -u OLLAMA_URL -u KORVALIS_AI_KEY -u KORVALIS_REQUEST_SECONDS KORVALIS_SETTINGS="$1" \
    "${pin[@]}" "${2:-$build/korvalis}" serve > "$work/serve.txt" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do grep -q "Черновики" "$work/serve.txt" 2>/dev/null && break; sleep 0.1; done
}
tasks() { ls "/proc/$server_pid/task" | wc -l; }
peak_rss_kb() { awk '$1 == "VmHWM:" {print $2}' "/proc/$server_pid/status"; }
web_modules() {
  export KORVALIS_WEB_MODULES="$here/build/tests/web"
  [ -d "$KORVALIS_WEB_MODULES/node_modules/playwright-core" ] ||
    (cd "$here/build" && ctest -R '^web_modules$' > /dev/null) ||
    { echo "нет модулей npm в $KORVALIS_WEB_MODULES: соберите build (make build)" >&2; exit 1; }
}
page_of() {  # REV
  local dir="$work/page-$1"
  mkdir -p "$dir"
  git -C "$here" archive "$1" web | tar -x -C "$dir"
  # A page that takes the program's tables gets them from the same revision.
  if [ -f "$dir/web/tables.cmake" ]; then
    git -C "$here" archive "$1" base/vocabulary.h studio/settings.h | tar -x -C "$dir"
    cmake -DSOURCE="$dir" -DOUTPUT="$dir/tables.js" -P "$dir/web/tables.cmake" > /dev/null
  fi
  cmake -DINPUT="$dir/web/index.html" -DOUTPUT="$dir/page.cpp" -DNAME=PAGE -DGENERATED="$dir" \
    -P "$dir/web/embed.cmake" > /dev/null
  echo "$dir/page.cpp.html"
}

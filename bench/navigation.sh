#!/usr/bin/env bash
# Finding one's way in the studio's page on a real export, in the headless
# Chromium of the browser tests: the module list behind Ctrl+P, the quick
# panel's fuzzy pick, a copied address opening its place, Back and Forward,
# the tree's keys over a long list of objects, the Tab stops from the top
# of the page to the prompt, and what axe-core finds.
#   bench/navigation.sh [EXPORT] [RUNS]
#   BEFORE=REV bench/navigation.sh ...   the Tab stops and axe-core's findings
#                                        also for the page of revision REV
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. The npm modules of the browser tests come from the build
# folder (ctest installs them there).
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"

runs="${2:-9}"
need curl:curl
web_modules
export_dir=$(export_or_corpus "${1:-}")
install_studio "$export_dir"
base="http://127.0.0.1:$port"

modules=$(curl -s "$base/api/status" | python3 -c 'import json, sys; print(json.load(sys.stdin)["modules"])')
echo "экспорт: $export_dir ($modules модулей), прогонов: $runs"

: > "$work/list.txt"
for _ in $(seq "$runs"); do curl -s -o /dev/null -w '%{time_total}\n' "$base/api/modules" >> "$work/list.txt"; done
size=$(curl -s "$base/api/modules" | wc -c)
printf '/api/modules: %s байт, медиана %.1f мс\n' "$size" "$(median < "$work/list.txt" | awk '{print $1 * 1000}')"

# The page of another revision, put together as the build does it; the
# same studio answers its requests.
before_page=
[ -z "${BEFORE:-}" ] || before_page=$(page_of "$BEFORE")

node "$here/bench/navigation.mjs" "$base/" "$runs" "$before_page"

#!/usr/bin/env bash
# The code viewer on the largest module of a real export, in headless
# Chromium (Debian's chromium, playwright-core of the browser tests): how long the
# page takes to show and colour the module once its answer has arrived, to
# bring back its cached tab, to draw a scroll frame and a find step, and how
# many DOM nodes it holds. Prints medians over RUNS rounds (default 5).
#   bench/viewer.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. BUILD names another build folder (of an older page, say).
# BEFORE=REV puts the page of git revision REV beside today's: every round
# runs with each, alternating, in the same studio and browser, and the
# figures are printed side by side. Last, the open once more in a browser
# driven without network inspection (bench/viewer_plain.mjs).
set -euo pipefail
export LC_ALL=C.UTF-8

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"

runs="${2:-5}"
web_modules
export_dir=$(export_or_corpus "${1:-}")
install_studio "$export_dir"

# The largest module by characters with its number of lines, and a second
# one to switch away to.
read -r big lines < <(sqlite3 -separator ' ' "$inst/data/index.sqlite3" \
  "SELECT id, lines FROM modules ORDER BY length(source) DESC LIMIT 1")
other=$(sqlite3 "$inst/data/index.sqlite3" "SELECT id FROM modules ORDER BY length(source) DESC LIMIT 1 OFFSET 1")
before_page=
[ -z "${BEFORE:-}" ] || before_page=$(page_of "$BEFORE")
node "$here/bench/viewer.mjs" "http://127.0.0.1:$port/" "$big" "$other" "$lines" "$runs" $before_page
# The open again with no network inspection in the browser, as a user's is.
node --experimental-websocket "$here/bench/viewer_plain.mjs" "http://127.0.0.1:$port/" "$big" "$runs"

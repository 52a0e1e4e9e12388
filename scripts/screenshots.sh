#!/usr/bin/env bash
# Writes PNGs of the studio page's main states (tree, search, an open module
# with find hits, references, composition, the chat with a streamed answer
# and with agent steps, an extension result, both themes, 1000 px and 700 px
# windows) into BUILD/screenshots, from the studio running on the demo export.
#   scripts/screenshots.sh [BUILD]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
[ -d "$here/tests/web/node_modules/playwright-core" ] || (cd "$here/tests/web" && npm ci --no-audit --no-fund)
KORVALIS_EXE="$build/korvalis" node "$here/tests/web/screenshots.mjs" "$build/screenshots"

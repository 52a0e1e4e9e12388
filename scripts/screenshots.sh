#!/usr/bin/env bash
# Writes PNGs of the studio page's main states (tree, search, an open module
# with find hits, references, composition, the chat with a streamed answer
# and with agent steps, an extension result, both themes, 1000 px and 700 px
# windows) into BUILD/screenshots, from the studio running on the demo export.
#   scripts/screenshots.sh [BUILD]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
# The browser tests' npm modules, installed by ctest into the build folder.
[ -d "$build/tests/web/node_modules/playwright-core" ] || (cd "$build" && ctest -R '^web_modules$' > /dev/null)
KORVALIS_EXE="$build/korvalis" node "$here/tests/web/screenshots.mjs" "$build/screenshots"

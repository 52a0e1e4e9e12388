#!/usr/bin/env bash
# Bundles the page's ES modules (web/src, entry main.js) into web/bundle.js,
# the one script the build embeds into the studio's page beside the tables
# it writes from the C++ sources (web/embed.cmake). The bundle is committed,
# so the C++ and Windows builds need no Node: run this after changing
# web/src and commit web/bundle.js with the change. esbuild is the version
# pinned in web/package-lock.json, installed by ctest's web_bundler into
# BUILD/tests/web-bundle, never into the sources.
#   scripts/web-bundle.sh [BUILD]           rewrites web/bundle.js
#   scripts/web-bundle.sh --check [BUILD]   bundles into the build folder and
#                                           fails unless web/bundle.js is the same
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
check=
if [ "${1:-}" = --check ]; then check=1; shift; fi
build=$(cd "${1:-$here/build}" && pwd)
modules="$build/tests/web-bundle"
if [ -z "$check" ]; then
  (cd "$build" && ctest -R '^web_bundler$' > /dev/null)
fi
esbuild="$modules/node_modules/.bin/esbuild"
if [ ! -x "$esbuild" ]; then
  echo "no esbuild in $modules: configure $build with this revision (make build), then run this again" >&2
  exit 1
fi

out="$here/web/bundle.js"
[ -z "$check" ] || out="$modules/bundle.js"
# One script in strict mode, as the page's scripts were: esbuild's IIFE of
# the modules inside an outer function that holds the build's tables
# (embed.cmake puts tables.js in place of the line "// inline: tables.js")
# and hands the panels' namespaces out as the script's global constants,
# the names the page has always had. UTF-8 kept as it is, no source map.
banner="'use strict';
// Made by scripts/web-bundle.sh from web/src; edit those modules instead.
const { Shell, Side, Viewer, Navigate, AI } = (() => {
// inline: tables.js"
footer="return page;
})();"
cd "$here/web"
# The editor library comes from the same folder as esbuild; minified, as
# the page is served, the page's own modules are read in web/src.
NODE_PATH="$modules/node_modules" "$esbuild" src/main.js --bundle --minify --format=iife --global-name=page --target=es2020 --charset=utf8 \
  --legal-comments=none --banner:js="$banner" --footer:js="$footer" --log-level=warning --outfile="$out"
if [ -n "$check" ] && ! cmp -s "$out" "$here/web/bundle.js"; then
  echo "the committed bundle is stale: run scripts/web-bundle.sh and commit web/bundle.js" >&2
  exit 1
fi

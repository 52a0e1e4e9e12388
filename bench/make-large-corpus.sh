#!/usr/bin/env bash
# Builds a synthetic export of N copies of the real corpus in DIR.
#   bench/make-large-corpus.sh N DIR [SOURCE]
# Without SOURCE the corpus ../shared/corpus/ssl31.tar.xz is unpacked first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
n="${1:?N}"; dir="${2:?DIR}"; src="${3:-}"
[ "$n" -ge 1 ] && [ "$n" -le 10 ] || { echo "N от 1 до 10"; exit 1; }
tmp=
if [ -z "$src" ]; then
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
  tar -xJf "$here/../shared/corpus/ssl31.tar.xz" -C "$tmp"
  src="$tmp/ssl31"
fi
rm -rf "$dir"
python3 "$here/bench/make-large-corpus.py" "$n" "$src" "$dir"

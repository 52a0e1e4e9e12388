#!/usr/bin/env bash
# Packs the Windows installation kit:
#   scripts/windows-kit.sh KORVALIS.EXE OUT.zip
# The archive holds what install.ps1 expects beside itself:
#   app/korvalis.exe  settings.example.json  install.ps1  update-index.ps1
#   studio.ps1  uninstall.ps1  tasks/update-index.xml  tasks/studio.xml  README.txt
# and nothing else (no settings.json: an install over a working
# installation keeps its settings).
set -euo pipefail
exe=$1
out=$2
root=$(cd "$(dirname "$0")/.." && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/app" "$stage/tasks" "$(dirname "$out")"
# Without its symbol table: nothing reads it there.
x86_64-w64-mingw32-strip -o "$stage/app/korvalis.exe" "$exe"
cp "$root/settings.example.json" "$root/scripts/install.ps1" "$root/scripts/update-index.ps1" \
  "$root/scripts/studio.ps1" "$root/scripts/uninstall.ps1" "$stage/"
cp "$root/scripts/tasks/update-index.xml" "$root/scripts/tasks/studio.xml" "$stage/tasks/"
# Notepad and PowerShell read the README best with Windows line ends.
sed 's/$/\r/' "$root/scripts/windows-kit-README.txt" > "$stage/README.txt"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
rm -f "$out"
(cd "$stage" && zip -q -X -r "$out" app tasks settings.example.json install.ps1 update-index.ps1 studio.ps1 \
  uninstall.ps1 README.txt)
echo "$out"

#!/usr/bin/env bash
# Lays out a demo installation under BUILD/demo (settings.json, app/, data/)
# over the bundled export examples/demo, and builds its indexes with
# `korvalis index --skip-dump`.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
inst="$build/demo"

mkdir -p "$inst/app" "$inst/data" "$inst/logs"
cp -f "$build/korvalis" "$inst/app/korvalis"
cat > "$inst/settings.json" <<JSON
{
  "data_dir": "data",
  "source_dir": "$here/examples/demo",
  "logs_dir": "logs",
  "onec": {"mode": "manual"}
}
JSON

cd "$inst"
echo "Демо-установка: $inst"
app/korvalis index --skip-dump
app/korvalis __indexer stats --db data/index.sqlite3
app/korvalis __dependencies --out data/dependencies.sqlite3 --top 5

echo "Студия запускается; остановка: Ctrl+C."
exec app/korvalis serve

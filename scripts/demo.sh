#!/usr/bin/env bash
# Lays out a demo installation under BUILD/demo (settings.json, app/, data/)
# over the bundled export examples/demo, and indexes it.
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
app/korvalis __indexer index --root "$here/examples/demo" --db data/index.sqlite3
app/korvalis __indexer stats --db data/index.sqlite3

# The reference map: built by its component where this build has one,
# otherwise an empty map in its schema so that the studio can start.
if ! app/korvalis __dependencies --source "$here/examples/demo" --out data/dependencies.sqlite3 >/dev/null 2>&1; then
  rm -f data/dependencies.sqlite3
  sqlite3 data/dependencies.sqlite3 \
    "CREATE TABLE refs (module TEXT, line INTEGER, kind TEXT, object_name TEXT);
     CREATE INDEX idx_refs_obj ON refs(kind, object_name);
     CREATE INDEX idx_refs_module ON refs(module);"
  echo "Карта ссылок: компонента __dependencies в этой сборке нет, создана пустая карта."
fi

echo "Студия запускается; остановка: Ctrl+C."
exec app/korvalis serve

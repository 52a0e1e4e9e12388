#!/usr/bin/env bash
# How fast the studio answers the code view's questions about methods and
# objects: tooltips, the outline, callers and callees.
#   bench/method_view.sh [EXPORT] [REQUESTS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Indexes EXPORT, starts the studio and prints the median
# of REQUESTS (30) GETs, each with curl's whole time (connection included):
#   /api/status                        the floor: an answer that reads nothing
#   /api/outline                       of the largest module
#   /api/hover on a call               of the most-called exported method of the
#                                      largest module (its text read for the comment)
#   /api/hover on an object reference  Справочники.Имя in a module, with the card
#   /api/callees, /api/callers         of that method
# and each one's ratio to the floor.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"
export_dir=$(export_or_corpus "${1:-}")
requests="${2:-30}"

install_studio "$export_dir"
"$build/korvalis" __metadata --source "$export_dir" --out "$inst/data/metadata.sqlite3" > /dev/null 2>&1 || true
stop_studio
serve_studio "$inst/settings.json"
db="$inst/data/index.sqlite3"

latency_ms() {  # TARGET
  for _ in $(seq "$requests"); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port$1"
  done | awk '{print $1 * 1000}' | median
}

IFS='|' read -r big big_path big_lines <<< "$(sqlite3 "$db" "SELECT id, path, lines FROM modules ORDER BY size_bytes DESC LIMIT 1")"
IFS='|' read -r line calls name <<< "$(sqlite3 "$db" "SELECT c.target_line, COUNT(*), d.name FROM calls c
  JOIN methods d ON d.module_id = c.target_module AND d.line = c.target_line
  WHERE c.target_module = $big AND d.export = 1 GROUP BY 1 ORDER BY 2 DESC LIMIT 1")"
IFS='|' read -r cm cl cc <<< "$(sqlite3 "$db" "SELECT module_id, line, col FROM calls
  WHERE target_module = $big AND target_line = $line ORDER BY module_id LIMIT 1")"
# A line of some module with Справочники.Имя of a catalog of the export on
# it, and the column of the name.
read -r om ol oc <<< "$(python3 - "$db" <<'EOF'
import re, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
catalogs = {r[0] for r in db.execute("SELECT object_name FROM metadata WHERE category = 'Catalogs'")}
for mid, source in db.execute("SELECT id, source FROM modules ORDER BY id"):
    for n, text in enumerate(source.split("\n"), 1):
        m = re.match(r"^[^/\"]*?Справочники\.(\w+)", text)
        if m and m.group(1) in catalogs:
            print(mid, n, m.start(1) + 2)
            sys.exit(0)
EOF
)"

floor=$(latency_ms "/api/status")
row() {  # LABEL TARGET
  local ms
  ms=$(latency_ms "$2")
  printf '%-44s медиана %6s мс  (x%s к /api/status)\n' "$1" "$ms" "$(awk -v a="$ms" -v b="$floor" 'BEGIN {printf "%.1f", a/b}')"
}
echo "экспорт: $export_dir, запросов на адрес: $requests"
echo "самый большой модуль: $big_path ($big_lines строк, $(sqlite3 "$db" "SELECT size_bytes FROM modules WHERE id = $big") байт)"
echo "его самый вызываемый экспортный метод: $name, строка $line ($calls вызовов)"
printf '%-44s медиана %6s мс\n' "/api/status" "$floor"
row "/api/outline самого большого модуля" "/api/outline?module_id=$big"
row "/api/hover на вызове $name" "/api/hover?module_id=$cm&line=$cl&col=$cc"
row "/api/hover на обращении к справочнику" "/api/hover?module_id=$om&line=$ol&col=$oc"
row "/api/callees метода $name" "/api/callees?module_id=$big&line=$line"
row "/api/callers метода $name" "/api/callers?module_id=$big&line=$line"
echo "проверка ответов:"
echo "  outline: $(curl -s "http://127.0.0.1:$port/api/outline?module_id=$big" | python3 -c 'import json,sys
o=json.load(sys.stdin)
def count(rs): return sum(len(r["methods"]) + count(r["regions"]) for r in rs)
print(count(o["regions"]) + len(o["methods"]), "методов,", len(o["regions"]), "областей верхнего уровня")')"
echo "  hover на вызове: $(curl -s "http://127.0.0.1:$port/api/hover?module_id=$cm&line=$cl&col=$cc" | python3 -c 'import json,sys; h=json.load(sys.stdin); print(h.get("kind"), h.get("name"), len(h.get("text", "").splitlines()), "строк")')"
echo "  hover на справочнике: $(curl -s "http://127.0.0.1:$port/api/hover?module_id=$om&line=$ol&col=$oc" | python3 -c 'import json,sys; h=json.load(sys.stdin); print(h.get("kind"), h.get("name"), len(h.get("text", "").splitlines()), "строк")')"

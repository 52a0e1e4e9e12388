#!/usr/bin/env bash
# The query texts of an export: what the reference map reads of them, held
# against an independent count, the query checks with faults planted, the
# map's build time against the build before query texts were read, and
# /api/usage_of_attribute under 10 clients at once.
#   bench/queries.sh [EXPORT] [RUNS]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. BASE_EXE names the `korvalis` to compare the map's build
# with; without it the revision BASE (default f91a90b, the last without
# query texts) is built into the temporary folder (`git archive`, 4 jobs).
# Prints:
#   - query texts and table references, counted by bench/query_count.py and
#     by query_refs, and every object whose counts differ;
#   - every KV101/KV102 finding on the export as it is;
#   - the planted faults (PLANT tables and PLANT fields, default 20) and how
#     many of them the checks found;
#   - the medians of the map's build, both programs, and their ratio;
#   - the median and 95th percentile of /api/usage_of_attribute with 10
#     clients asking at once (ATTRIBUTE of OBJECT, default
#     Catalogs/Пользователи/Недействителен).
set -euo pipefail

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/studio_lib.sh"
runs="${2:-5}"
plant="${PLANT:-20}"
export_dir=$(export_or_corpus "${1:-}")
checks="$build/bench/korvalis_bench_query_checks"
[ -x "$checks" ] || { echo "нет $checks: соберите build (make build)" >&2; exit 1; }

data="$work/data"
mkdir -p "$data"
"$build/korvalis" __indexer index --root "$export_dir" --db "$data/index.sqlite3" > /dev/null
"$build/korvalis" __dependencies --source "$export_dir" --out "$data/dependencies.sqlite3" > /dev/null
"$build/korvalis" __metadata --source "$export_dir" --out "$data/metadata.sqlite3" > /dev/null

echo "== независимый подсчёт ссылок на таблицы в текстах запросов"
python3 "$here/bench/query_count.py" "$export_dir" "$data/dependencies.sqlite3"
echo "полей Алиас.Поле в query_refs: $(sqlite3 "$data/dependencies.sqlite3" "SELECT COUNT(*) FROM query_refs WHERE field <> ''")"

echo "== находки KV101/KV102 на выгрузке"
"$checks" "$data"

echo "== подброшенные ошибки"
planted_dir="$work/planted"
cp -r "$export_dir" "$planted_dir"
python3 "$here/bench/query_plant.py" "$planted_dir" "$data/dependencies.sqlite3" "$data/metadata.sqlite3" "$plant" \
  > "$work/planted.tsv"
pdata="$work/pdata"
mkdir -p "$pdata"
"$build/korvalis" __indexer index --root "$planted_dir" --db "$pdata/index.sqlite3" > /dev/null
"$build/korvalis" __dependencies --source "$planted_dir" --out "$pdata/dependencies.sqlite3" > /dev/null
"$build/korvalis" __metadata --source "$planted_dir" --out "$pdata/metadata.sqlite3" > /dev/null
"$checks" "$pdata" > "$work/pfound.txt"
found=0; missed=0
while IFS=$'\t' read -r path line col rule; do
  if grep -qF "$path:$line:$col $rule " "$work/pfound.txt"; then found=$((found + 1)); else
    missed=$((missed + 1)); echo "  не найдена: $path:$line:$col $rule"; fi
done < "$work/planted.tsv"
echo "подброшено: $(wc -l < "$work/planted.tsv") (KV101: $(grep -c $'\tKV101$' "$work/planted.tsv"), KV102: $(grep -c $'\tKV102$' "$work/planted.tsv")); найдено: $found; пропущено: $missed"
echo "прочих находок на выгрузке с подброшенными ошибками: $(( $(grep -c ' KV10[12] ' "$work/pfound.txt") - found ))"

echo "== построение карты ссылок"
base_exe="${BASE_EXE:-}"
if [ -z "$base_exe" ]; then
  rev="${BASE:-f91a90b}"
  mkdir -p "$work/base"
  git -C "$here" archive "$rev" | tar -x -C "$work/base"
  cmake -S "$work/base" -B "$work/base/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIS_TESTS=OFF \
    -DKORVALIS_BENCH=OFF > /dev/null
  cmake --build "$work/base/build" -j4 --target korvalis > /dev/null
  base_exe="$work/base/build/korvalis"
fi
: > "$work/now.txt"; : > "$work/base.txt"
for i in $(seq "$runs"); do
  for which in base now; do
    exe="$build/korvalis"; [ "$which" = base ] && exe="$base_exe"
    rm -f "$work/m.sqlite3"*
    /usr/bin/time -v -o "$work/time.txt" "$exe" __dependencies --source "$export_dir" --out "$work/m.sqlite3" > /dev/null
    seconds "$work/time.txt" >> "$work/$which.txt"
  done
done
now=$(median < "$work/now.txt"); base=$(median < "$work/base.txt")
echo "с запросами:    медиана $now с ($(tr '\n' ' ' < "$work/now.txt")с)"
echo "без запросов:   медиана $base с ($(tr '\n' ' ' < "$work/base.txt")с)"
echo "отношение:      $(awk -v a="$now" -v b="$base" 'BEGIN {printf "%.2f", a/b}') (цель: не больше 1.30)"

echo "== /api/usage_of_attribute, 10 клиентов"
inst="$work/inst"
mkdir -p "$inst"
cp -r "$data" "$inst/data"
port=$(free_port)
printf '{"data_dir": "data", "port": %s}\n' "$port" > "$inst/settings.json"
serve_studio "$inst/settings.json"
python3 - "$port" "${OBJECT:-Catalogs/Пользователи}" "${ATTRIBUTE:-Недействителен}" <<'EOF'
import concurrent.futures, json, statistics, sys, time, urllib.parse, urllib.request
port, obj, attr = sys.argv[1], sys.argv[2], sys.argv[3]
category, name = obj.split("/")
url = f"http://127.0.0.1:{port}/api/usage_of_attribute?" + urllib.parse.urlencode(
    {"category": category, "name": name, "attribute": attr})
def one(_):
    t = time.perf_counter()
    with urllib.request.urlopen(url) as r:
        body = json.load(r)
    return (time.perf_counter() - t) * 1000, body
first = one(0)[1]
print(f"{category}.{name}.{attr}: в запросах {first['totals']['query']}, в коде {first['totals']['code']}")
with concurrent.futures.ThreadPoolExecutor(10) as pool:
    times = sorted(t for t, _ in pool.map(one, range(300)))
print(f"300 запросов по 10 одновременно: медиана {statistics.median(times):.1f} мс, "
      f"95-й процентиль {times[int(len(times) * 0.95)]:.1f} мс, наибольшее {times[-1]:.1f} мс (цель: не больше 50 мс)")
EOF

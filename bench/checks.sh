#!/usr/bin/env bash
# The checks of the whole configuration: how fast `korvalis check` is, what
# it adds to `korvalis index`, what it finds on a vendor's export, and
# whether it finds faults planted into a copy of it.
#   bench/checks.sh [EXPORT] [RUNS] [N]
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. Prints:
#   1. on EXPORT: `korvalis index --full` and `korvalis check` RUNS (5) times each,
#      in turn: medians, peak memory, the checks' share of the index
#      (check / (index - check), the checks being part of index);
#   2. the findings on EXPORT by rule and severity (a vendor's export that
#      the platform compiles should give no error);
#   3. the same on N (10) copies of EXPORT (bench/make-large-corpus.sh),
#      one index and RUNS checks;
#   4. faults planted by scripts/plant-faults.py into a copy of EXPORT:
#      planted, found, missed, and the findings new beyond the planted ones;
#   5. the checks as the rebuild runs them with their cache, on a copy of
#      EXPORT and on the N copies: every module (the cache written), then
#      RUNS times one changed module and 100 changed modules, each an
#      incremental `index --skip-dump` (its time and peak memory) whose
#      checks are then run again alone from the cache it started with
#      (korvalis_bench_checks): medians, peak memory, and whether the
#      findings equal `korvalis check`'s.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
runs="${2:-5}"
copies="${3:-10}"
export_dir=$(export_or_corpus "${1:-}")

install_at() {  # DIR EXPORT: an installation whose source is EXPORT
  mkdir -p "$1"
  printf '{"data_dir": "data", "source_dir": "%s", "onec": {"mode": "manual"}}\n' "$2" > "$1/settings.json"
}

timed() {  # DIR ARGS... -> "seconds peak_kb"
  local dir="$1"; shift
  KORVALIS_SETTINGS="$dir/settings.json" /usr/bin/time -v -o "$work/time.txt" "$build/korvalis" "$@" \
    > "$work/out.txt" 2> "$work/err.txt" || [ $? -eq 1 ]
  echo "$(seconds "$work/time.txt") $(peak_kb "$work/time.txt")"
}

by_rule() {  # JSON file of `check --format json`
  python3 - "$1" <<'EOF'
import collections, json, sys
rows = json.load(open(sys.argv[1]))
c = collections.Counter((r["rule"], r["severity"]) for r in rows)
print("   всего: %d (ошибок %d, предупреждений %d)" % (len(rows), sum(v for (r, s), v in c.items() if s == "error"),
      sum(v for (r, s), v in c.items() if s == "warning")))
for (rule, severity), n in sorted(c.items()):
    print("   %s %-8s %d" % (rule, severity, n))
EOF
}

measure() {  # DIR RUNS INDEX_RUNS
  local dir="$1" n="$2" k="$3" i idx=() chk=() idx_kb=() chk_kb=()
  for i in $(seq "$n"); do
    if [ "$i" -le "$k" ]; then
      read -r s kb < <(timed "$dir" index --skip-dump --full); idx+=("$s"); idx_kb+=("$kb")
    fi
    read -r s kb < <(timed "$dir" check --format json --out "$work/found.json"); chk+=("$s"); chk_kb+=("$kb")
  done
  local mi mc
  mi=$(printf '%s\n' "${idx[@]}" | median); mc=$(printf '%s\n' "${chk[@]}" | median)
  printf '   index: медиана %.2f с, пик %s МБ (прогонов %d)\n' "$mi" \
    "$(( $(printf '%s\n' "${idx_kb[@]}" | sort -n | tail -1) / 1024 ))" "$k"
  printf '   check: медиана %.2f с, пик %s МБ (прогонов %d)\n' "$mc" \
    "$(( $(printf '%s\n' "${chk_kb[@]}" | sort -n | tail -1) / 1024 ))" "$n"
  awk -v i="$mi" -v c="$mc" 'BEGIN { if (i > c) printf "   доля проверок в index: %.0f %%\n", 100 * c / (i - c) }'
}

echo "1. $export_dir"
install_at "$work/one" "$export_dir"
measure "$work/one" "$runs" "$runs"
echo "2. находки на $export_dir"
by_rule "$work/found.json"
cp "$work/found.json" "$work/found-original.json"

# EDIT SRC N RUN: appends a comment to N modules of SRC, another set each run;
# prints the paths changed.
edit_modules() {
  local src="$1" n="$2" run="$3" m
  (cd "$src" && find . -name '*.bsl' | LC_ALL=C sort |
    awk -v n="$n" -v run="$run" '{ m[NR - 1] = $0 } END { s = (run * 997) % NR; for (k = 0; k < n; k++) print m[(s + k * 7919) % NR] }') |
    while read -r m; do
      printf '\n// правка %s\n' "$run" >> "$src/$m"
      echo "${m#./}"
    done
}

# CACHED DIR SRC: section 5 on the installation DIR of the export SRC (a copy).
cached() {
  local dir="$1" src="$2" kb s n case i full=() full_kb=()
  local checks="$build/bench/korvalis_bench_checks"
  timed "$dir" index --skip-dump --full > /dev/null
  for i in $(seq "$runs"); do
    /usr/bin/time -v -o "$work/time.txt" "$checks" "$dir/data" "$src" > "$work/run.txt"
    read -r s n < "$work/run.txt"; full+=("$s"); full_kb+=("$(peak_kb "$work/time.txt")")
  done
  printf '   все модули (кэш записан): медиана %.3f с, пик %s МБ, находок %s\n' \
    "$(printf '%s\n' "${full[@]}" | median)" "$(( $(printf '%s\n' "${full_kb[@]}" | sort -n | tail -1) / 1024 ))" "$n"
  for case in 1 100; do
    local idx=() idx_kb=() inc=() inc_kb=() same=0
    for i in $(seq "$runs"); do
      cp "$dir/data/checks.sqlite3" "$work/cache-before"
      mapfile -t changed < <(edit_modules "$src" "$case" "$case$i")
      read -r s kb < <(timed "$dir" index --skip-dump); idx+=("$s"); idx_kb+=("$kb")
      cp "$dir/data/problems.json" "$work/rebuilt.json"
      cp "$work/cache-before" "$dir/data/checks.sqlite3"
      /usr/bin/time -v -o "$work/time.txt" "$checks" "$dir/data" "$src" "${changed[@]}" > "$work/run.txt"
      read -r s n < "$work/run.txt"; inc+=("$s"); inc_kb+=("$(peak_kb "$work/time.txt")")
      timed "$dir" check --format json --out "$work/whole.json" > /dev/null
      python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])) != json.load(open(sys.argv[2])))' \
        "$work/rebuilt.json" "$work/whole.json" && same=$((same + 1))
    done
    printf '   изменено модулей %s: проверки медиана %.3f с, пик %s МБ; index медиана %.2f с, пик %s МБ; problems.json как у check: %s из %s\n' \
      "$case" "$(printf '%s\n' "${inc[@]}" | median)" "$(( $(printf '%s\n' "${inc_kb[@]}" | sort -n | tail -1) / 1024 ))" \
      "$(printf '%s\n' "${idx[@]}" | median)" "$(( $(printf '%s\n' "${idx_kb[@]}" | sort -n | tail -1) / 1024 ))" "$same" "$runs"
  done
}

echo "3. $copies копий"
"$here/bench/make-large-corpus.sh" "$copies" "$work/large" "$export_dir" > /dev/null
install_at "$work/many" "$work/large"
measure "$work/many" "$(( runs < 3 ? runs : 3 ))" 1
by_rule "$work/found.json"
echo "5. кэш проверок, $copies копий"
cached "$work/many" "$work/large"
rm -rf "$work/large" "$work/many"
echo "5. кэш проверок, $export_dir"
cp -r "$export_dir" "$work/copy"
install_at "$work/cached" "$work/copy"
cached "$work/cached" "$work/copy"
rm -rf "$work/copy" "$work/cached"

[ -n "${SKIP_PLANTED:-}" ] && exit 0
echo "4. посаженные ошибки"
python3 "$here/scripts/plant-faults.py" "$export_dir" "$work/planted/src" "$work/planted.json" ${SEED:+--seed "$SEED"} \
  --per-kind "${PER_KIND:-5}" | sed 's/^/   посажено по правилам: /'
install_at "$work/planted" "$work/planted/src"
timed "$work/planted" index --skip-dump > /dev/null
timed "$work/planted" check --format json --out "$work/planted-found.json" > /dev/null
python3 - "$work/planted.json" "$work/planted-found.json" "$work/found-original.json" <<'EOF'
import json, sys
key = lambda r: (r["rule"], r["path"], r["line"], r["col"])
planted = set(map(key, json.load(open(sys.argv[1]))))
found = set(map(key, json.load(open(sys.argv[2]))))
original = set(map(key, json.load(open(sys.argv[3]))))
new = found - original
print("   посажено %d, найдено из них %d, пропущено %d, новых сверх посаженных %d" %
      (len(planted), len(planted & found), len(planted - found), len(new - planted)))
for r in sorted(planted - found): print("   пропущено:", *r)
for r in sorted(new - planted): print("   лишнее:", *r)
EOF

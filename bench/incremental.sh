#!/usr/bin/env bash
# The incremental rebuild beside a full one of the same export.
#   bench/incremental.sh [EXPORT] [RUNS]
#     times a full `index --skip-dump --full`, then incremental runs with no
#     change, one changed module and 100 changed modules (medians of RUNS
#     runs, each with its peak memory)
#   bench/incremental.sh --differential [EXPORT] [EDITS]
#     EDITS random edits (default 50: module texts, an Экспорт removed, a
#     method renamed, modules added and removed, objects' XML changed, objects
#     removed), after each an incremental rebuild held against a full build
#     of the same export, row for row (korvalis_bench_rows)
# Without EXPORT the corpus ../shared/corpus/ssl31.tar.xz is unpacked into a
# temporary folder. The export is copied: the edits never touch EXPORT.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
mode=times
if [ "${1:-}" = --differential ]; then mode=differential; shift; fi
export_dir=$(export_or_corpus "${1:-}")
count="${2:-}"

inst="$work/inst"
mkdir -p "$inst/app" "$inst/data" "$inst/reference"
cp -r "$export_dir" "$inst/src"
cp "$build/korvalis" "$inst/app/korvalis"
printf '{"data_dir": "data", "source_dir": "src", "onec": {"mode": "manual"}}' > "$inst/settings.json"
printf '{"data_dir": "reference", "source_dir": "src", "onec": {"mode": "manual"}}' > "$inst/reference.json"
k="$inst/app/korvalis"
rows="$build/bench/korvalis_bench_rows"

timed() { (cd "$inst" && KORVALIS_SETTINGS="$inst/settings.json" /usr/bin/time -v -o "$work/t.txt" "$k" index "$@" > "$work/out.txt"); }
# EDIT N MODULES: appends a comment to N modules, another set each time.
edit_modules() {
  python3 - "$inst/src" "$1" "$2" <<'PY'
import os, sys
root, n, run = sys.argv[1], int(sys.argv[2]), sys.argv[3]
mods = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(".bsl"))
start = (int(run) * 997) % len(mods)
for k in range(n):
    with open(mods[(start + k * 7919) % len(mods)], "a", encoding="utf-8") as f:
        f.write("\n// правка %s\n" % run)
PY
}

if [ "$mode" = times ]; then
  runs="${count:-3}"
  : > "$work/full.txt"; : > "$work/full_mem.txt"
  for i in $(seq "$runs"); do
    timed --skip-dump --full; seconds "$work/t.txt" >> "$work/full.txt"; peak_kb "$work/t.txt" >> "$work/full_mem.txt"
  done
  for case in none one hundred; do
    : > "$work/$case.txt"; : > "$work/${case}_mem.txt"
    for i in $(seq "$runs"); do
      case $case in
        one) edit_modules 1 "$i" ;;
        hundred) edit_modules 100 "$((i + 100))" ;;
      esac
      timed --skip-dump
      grep -q 'Изменено модулей' "$work/out.txt" || { echo "не инкрементальная сборка:"; cat "$work/out.txt"; exit 1; }
      seconds "$work/t.txt" >> "$work/$case.txt"; peak_kb "$work/t.txt" >> "$work/${case}_mem.txt"
    done
  done
  full=$(median < "$work/full.txt")
  echo "экспорт:                  $export_dir, прогонов: $runs"
  line() {  # TITLE CASE
    local t m; t=$(median < "$work/$2.txt"); m=$(median < "$work/${2}_mem.txt")
    printf '%-26s медиана %s с (%s с), доля от полной %s, пиковая память %s\n' "$1" "$t" "$(tr '\n' ' ' < "$work/$2.txt" | sed 's/ $//')" \
      "$(awk -v a="$t" -v b="$full" 'BEGIN {printf "%.3f", a/b}')" "$(awk -v m="$m" 'BEGIN {printf "%.0f МБ", m/1024}')"
  }
  line "полная сборка (--full):" full
  line "без изменений:" none
  line "один модуль:" one
  line "100 модулей:" hundred
  exit 0
fi

edits="${count:-50}"
(cd "$inst" && KORVALIS_SETTINGS="$inst/settings.json" "$k" index --skip-dump > /dev/null)
same=0; incremental=0
for step in $(seq "$edits"); do
  what=$(python3 - "$inst/src" "$step" <<'PY'
import os, random, shutil, sys
root, step = sys.argv[1], int(sys.argv[2])
rnd = random.Random(step * 7717)
mods = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith(".bsl"))
xmls = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
              if f.endswith(".xml") and f not in ("Configuration.xml", "ConfigDumpInfo.xml"))
def read(p): return open(p, encoding="utf-8-sig", errors="surrogateescape").read()
def put(p, t): open(p, "w", encoding="utf-8", errors="surrogateescape").write(t)
kind = rnd.choice(["text", "text", "unexport", "rename", "add", "remove", "xml", "object"])
m = rnd.choice(mods)
if kind == "unexport" and ") Экспорт" in read(m):
    t = read(m); put(m, t.replace(") Экспорт", ")", 1))
elif kind == "rename" and "Процедура " in read(m):
    t = read(m); i = t.index("Процедура ") + len("Процедура "); j = t.index("(", i); put(m, t[:j] + "Н" + t[j:])
elif kind == "add":
    name = "Бенч%d" % step
    os.makedirs(os.path.join(root, "CommonModules", name, "Ext"), exist_ok=True)
    put(os.path.join(root, "CommonModules", name, "Ext", "Module.bsl"),
        "Функция %sФ() Экспорт\n\tВозврат ОбщегоНазначения.ЗначениеРеквизитаОбъекта(1, \"Код\");\nКонецФункции\n" % name)
    put(os.path.join(root, "CommonModules", name + ".xml"),
        '<?xml version="1.0" encoding="UTF-8"?>\n<MetaDataObject xmlns="http://v8.1c.ru/8.3/MDClasses">\n'
        '\t<CommonModule uuid="00000000-0000-0000-0000-%012d">\n\t\t<Properties>\n\t\t\t<Name>%s</Name>\n'
        '\t\t\t<Global>false</Global>\n\t\t\t<Server>true</Server>\n\t\t</Properties>\n\t</CommonModule>\n</MetaDataObject>\n'
        % (step, name))
elif kind == "remove":
    os.remove(m)
elif kind == "xml":
    x = rnd.choice(xmls); put(x, read(x) + "<!-- %d -->\n" % step)
elif kind == "object":
    x = rnd.choice([x for x in xmls if os.path.dirname(os.path.dirname(x)) == root])
    shutil.rmtree(x[:-4], ignore_errors=True); os.remove(x)
else:
    kind = "text"
    put(m, read(m) + "\n\nПроцедура Бенч%d() Экспорт\n\tОбщегоНазначения.СообщитьПользователю(\"%d\");\nКонецПроцедуры\n" % (step, step))
print(kind)
PY
)
  (cd "$inst" && KORVALIS_SETTINGS="$inst/settings.json" "$k" index --skip-dump > "$work/out.txt")
  grep -q 'Изменено модулей' "$work/out.txt" && incremental=$((incremental + 1))
  rm -rf "$inst/reference"/*
  (cd "$inst" && KORVALIS_SETTINGS="$inst/reference.json" "$k" index --skip-dump > /dev/null)
  if cmp -s <("$rows" "$inst/data") <("$rows" "$inst/reference"); then
    same=$((same + 1)); echo "правка $step ($what): совпадает"
  else
    echo "правка $step ($what): РАСХОДИТСЯ"; diff <("$rows" "$inst/data") <("$rows" "$inst/reference") | head -20
  fi
done
echo "правок: $edits, инкрементальных сборок: $incremental, совпало с полной сборкой: $same"

#!/usr/bin/env bash
# Peak memory of `korvalis __metadata` on an export whose object files are
# huge: a few small catalogs and COUNT catalogs of about SIZE_MB each, made of
# attributes as the Designer writes them (several parsers may take such files
# at once).
#   bench/metadata-large-files.sh [COUNT] [SIZE_MB] [RUNS]
# BUILD=folder picks another build (an older one to compare). Prints the
# builder's summary, the median time and the median peak resident memory.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
count="${1:-6}"; size_mb="${2:-30}"; runs="${3:-3}"
src="$work/src"

python3 - "$src" "$count" "$size_mb" <<'PY'
import os, sys
src, count, size_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(os.path.join(src, "Catalogs"), exist_ok=True)
open(os.path.join(src, "Configuration.xml"), "w").write("<MetaDataObject/>")
def catalog(name, attributes):
    head = ('<?xml version="1.0" encoding="UTF-8"?>\n<MetaDataObject xmlns="http://v8.1c.ru/8.3/MDClasses" '
            'xmlns:v8="http://v8.1c.ru/8.1/data/core" xmlns:xr="http://v8.1c.ru/8.3/xcf/readable">\n'
            '<Catalog uuid="00000000-0000-0000-0000-000000000000"><Properties><Name>%s</Name></Properties>\n'
            '<ChildObjects>\n' % name)
    attribute = ('<Attribute uuid="00000000-0000-0000-0000-%012d"><Properties><Name>Реквизит%d</Name>'
                 '<Synonym><v8:item><v8:lang>ru</v8:lang><v8:content>Реквизит номер %d</v8:content></v8:item></Synonym>'
                 '<Type><v8:Type>xs:string</v8:Type><v8:StringQualifiers><v8:Length>150</v8:Length>'
                 '</v8:StringQualifiers></Type></Properties></Attribute>\n')
    return head, attribute, '</ChildObjects></Catalog></MetaDataObject>\n'
for k in range(3):
    head, attribute, tail = catalog("Малый%d" % k, 0)
    open(os.path.join(src, "Catalogs", "Малый%d.xml" % k), "w").write(head + attribute % (1, 1, 1) + tail)
for k in range(count):
    head, attribute, tail = catalog("Большой%d" % k, 0)
    with open(os.path.join(src, "Catalogs", "Большой%d.xml" % k), "w") as f:
        f.write(head)
        n, written = 0, len(head.encode())
        while written < size_mb * 1024 * 1024:
            line = attribute % (n, n, n)
            f.write(line)
            written += len(line.encode())
            n += 1
        f.write(tail)
PY

: > "$work/t.txt"; : > "$work/mem.txt"
for i in $(seq "$runs"); do
  rm -f "$work/metadata.sqlite3"
  /usr/bin/time -v -o "$work/time.txt" "$build/korvalis" __metadata --source "$src" \
    --out "$work/metadata.sqlite3" > "$work/out.txt" 2> "$work/err.txt" || true
  seconds "$work/time.txt" >> "$work/t.txt"
  peak_kb "$work/time.txt" >> "$work/mem.txt"
done
largest=$(find "$src/Catalogs" -name '*.xml' -printf '%s\n' | sort -n | tail -1)
echo "экспорт:          $count файлов объектов по ~$size_mb МБ (крупнейший $(awk -v b="$largest" 'BEGIN {printf "%.1f МБ", b/1048576}')) и 3 малых, прогонов: $runs"
echo "сборка:           $build"
echo "$(head -1 "$work/out.txt")"
echo "ошибок разбора:   $(grep -c '^Ошибка разбора: ' "$work/err.txt" || true)"
head -1 "$work/err.txt"
echo "время:            медиана $(median < "$work/t.txt") с"
echo "пиковая память:   $(awk -v m="$(median < "$work/mem.txt")" 'BEGIN {printf "%.1f МБ", m/1024}') ($(tr '\n' ' ' < "$work/mem.txt")КБ)"
